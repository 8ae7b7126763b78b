// The entries the log server hands to the journal, caught on a journal socket of the test's
// own in a private mount namespace: each level's priority, the record's fields, the sender,
// a message with line feeds in the binary-safe form, one too large for a datagram as a
// sealed memfd.
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pipe/pipe_Util.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;

void SendRecord(const std::string& text) {
    const std::u16string wide(text.begin(), text.end());
    CPipeClient client;
    client.SetTimeout(5000);
    const CPipeClientCloser closer(client);
    DWORD cb = static_cast<DWORD>((wide.size() + 1) * 2);
    ASSERT_TRUE(client.Initial(u"Log_ServerNamePipe"));
    ASSERT_TRUE(client.Send(wide.c_str(), &cb));
}

// What the journal must receive for a record of `level` with `message` from this process.
std::string Entry(int level, int priority, const std::string& message, unsigned long pid) {
    const std::string self = std::to_string(getpid());
    return "MESSAGE=" + message + "\nPRIORITY=" + std::to_string(priority) +
           "\nCODE_FILE=.\\src\nCODE_LINE=7\nTRACE_TIME=1\nTRACE_PID=" + std::to_string(pid) +
           "\nTRACE_TID=3\nTRACE_LEVEL=" + std::to_string(level) + "\nSENDER_PID=" + self +
           "\nSENDER_SID=S-1-5-18\nTRACE_FORGED=" + (std::to_string(pid) == self ? "0" : "1") +
           "\n";
}

std::string Record(int level, const std::string& message, unsigned long pid) {
    return "LOG_WRITE\t1\t" + std::to_string(pid) + "\t3\t" + std::to_string(level) +
           "\t.\\src\t7\t" + message;
}

// Where two long outputs part, with some context; empty when they are equal.
std::string Differences(const std::string& got, const std::string& want) {
    if (got == want) {
        return {};
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    const std::size_t from = at > 80 ? at - 80 : 0;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(at) + ":\n got: " + got.substr(from, 200) +
           "\nwant: " + want.substr(from, 200);
}

// By the option, and by default when systemd connected standard output to the journal.
class LogServerJournal : public ::testing::TestWithParam<const char*> {};

TEST_P(LogServerJournal, EachRecordIsOneEntryAtItsLevelsPriorityWithItsFields) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace of its own, where the test's socket "
                        "stands in for the journal's";
    }
    testsupport::ScopedPipeDir pipes;
    const unsigned long self = static_cast<unsigned long>(getpid());
    struct Case {
        int level;
        int priority;
    };
    const std::vector<Case> levels = {{2, 3}, {5, 4}, {8, 6}, {68, 7}, {3, 5}, {-1, 5}};
    const std::string large(500000, 'x'); // 1 MB of UTF-16: larger than any datagram here
    const std::size_t entries = levels.size() + 3;
    testsupport::ChildProcess catcher(
        {testsupport::SelfPath(), "--journal-catcher", std::to_string(entries), GetParam()});
    const auto ready = catcher.ReadLine(10s);
    ASSERT_EQ(ready.value_or(""), "ready\n") << catcher.Stdout() << catcher.Stderr();

    std::string expected;
    for (const Case& c : levels) {
        const std::string message = "level " + std::to_string(c.level);
        SendRecord(Record(c.level, message, self));
        const std::string entry = Entry(c.level, c.priority, message, self);
        expected += "dgram " + std::to_string(entry.size()) + "\n" + entry;
    }
    // A message with line feeds: its length in 64-bit little-endian, then the bytes.
    SendRecord(Record(8, "two\nlines", self));
    std::string split = Entry(8, 6, "@", self);
    split.replace(split.find("MESSAGE=@\n"), 10,
                  std::string("MESSAGE\n\x09\0\0\0\0\0\0\0two\nlines\n", 26));
    expected += "dgram " + std::to_string(split.size()) + "\n" + split;
    SendRecord(Record(5, "claims pid 1", 1));
    const std::string forged = Entry(5, 4, "claims pid 1", 1);
    expected += "dgram " + std::to_string(forged.size()) + "\n" + forged;
    SendRecord(Record(8, large, self));
    const std::string big = Entry(8, 6, large, self);
    const int sealed = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    expected += "memfd " + std::to_string(sealed) + " " + std::to_string(big.size()) + "\n" + big;

    ASSERT_EQ(catcher.Wait(30s), 0) << catcher.Stdout();
    EXPECT_EQ(Differences(catcher.Stdout(), "ready\n" + expected + "exit 0\n"), "")
        << catcher.Stderr();
    EXPECT_NE(catcher.Stderr().find("9 records written, 0 bad, 0 not stored, 0 refused past "
                                    "their sender's share, 1 forged"),
              std::string::npos)
        << catcher.Stderr();
}

INSTANTIATE_TEST_SUITE_P(ByOptionAndByStream, LogServerJournal,
                         ::testing::Values("option", "stream"));

} // namespace
