#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "debug/dbg_Trace.h"
#include "tests/peers/journal_catcher.h"
#include "tests/peers/record_senders.h"

namespace {

// Run as "--tracer N [UNTIL]": make N traces through the real trace facility, numbered in
// order, with text that a JSON writer must escape; then, given UNTIL, stay alive until that
// file is there (30 s at most), so the log server still finds the process when it reads them.
int Trace(int count, const char* until) {
    dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"tracer", false);
    for (int i = 0; i < count; ++i) {
        dbg_Trace(5, u".\\tracer", i, u"trace %d\ttab \"quoted\" \\ line\nfeed \u00FC", i);
    }
    for (int i = 0; until != nullptr && i < 3000 && !std::filesystem::exists(until); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--tracer") == 0) {
        return Trace(std::atoi(argv[2]), argc == 4 ? argv[3] : nullptr);
    }
    if (argc == 4 && std::strcmp(argv[1], "--send") == 0) {
        return peers_test::SendClaiming(std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]));
    }
    if (argc == 4 && std::strcmp(argv[1], "--journal-catcher") == 0) {
        return peers_test::CatchJournal(std::atoi(argv[2]), std::strcmp(argv[3], "stream") == 0);
    }
    if (argc == 3 && std::strcmp(argv[1], "--garbage") == 0) {
        return peers_test::SendGarbage(std::atoi(argv[2]));
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--flood") == 0) {
        return peers_test::Flood(std::atoi(argv[2]), argc == 4 ? std::stoul(argv[3]) : 200);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
