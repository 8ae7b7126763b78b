#include <cstring>

#include <gtest/gtest.h>

#include "tests/pipe/peer.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) {
        return pipetest::RunPeer(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
