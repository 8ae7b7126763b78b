/*
 * Runs all tests, or with "--peer" and at least one more argument, returns peer::Run's result for
 * the arguments after it.
 */
#include "tests/win32/peer_roles.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0) {
        return peer::Run(std::vector<std::string>(argv + 2, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
