#include "tests/peers/journal_catcher.h"

#include <cstdio>

namespace peers_test {

int CatchJournal(int, bool) {
    std::printf("failed: there is no systemd journal on Windows\n");
    return 1;
}

} // namespace peers_test
