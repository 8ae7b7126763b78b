#include <cstring>

#include <gtest/gtest.h>

#include "pipe/pipe_Account.h"
#include "tests/pipe/peer.h"
#include "tests/support/service_account.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) {
        return pipetest::RunPeer(argc, argv);
    }
    // The peers this binary starts serve as the trusted services.
    testsupport::TrustThisAccountsServices(PIPE_SERVICE_SID_VARIABLE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
