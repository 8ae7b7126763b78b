// The log server tells the service manager that it is ready once it listens, how many records
// it stored and refused, and that it is stopping: datagrams to NOTIFY_SOCKET, caught here on a
// socket the test binds, at a path and in the abstract namespace.
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pipe/pipe_Util.h"
#include "tests/support/child_process.h"
#include "tests/support/notify_socket.h"
#include "tests/support/pipe_dir.h"

namespace {

using namespace std::chrono_literals;

class LogServerNotify : public ::testing::TestWithParam<bool> {};

TEST_P(LogServerNotify, ReadyWhenListeningStatusAndStopping) {
    testsupport::ScopedPipeDir pipes;
    testsupport::NotifySocket manager(GetParam());
    ASSERT_TRUE(manager.Bound());
    testsupport::ChildProcess server(
        {std::string(PELLORIN_BIN_DIR) + "/logserver", "--process-rate", "1/1"},
        {manager.Variable()});
    const auto listening = server.ReadLine(10s);
    ASSERT_TRUE(listening && listening->starts_with("listening")) << server.Stderr();
    // Ready is said once the pipe listens, and before anything else.
    EXPECT_EQ(manager.Next(1s).value_or("(nothing)"), "READY=1");

    // One record of this process is stored, the second goes past its share of 1.
    for (int i = 0; i < 2; ++i) {
        const std::string ascii = "LOG_WRITE\t1\t" + std::to_string(getpid()) + "\t3\t8\tsrc\t5\tm";
        const std::u16string text(ascii.begin(), ascii.end());
        CPipeClient client;
        const CPipeClientCloser closer(client);
        DWORD cb = static_cast<DWORD>((text.size() + 1) * 2);
        ASSERT_TRUE(client.Initial(u"Log_ServerNamePipe") && client.Send(text.c_str(), &cb));
    }
    EXPECT_EQ(manager.Next(5s).value_or("(nothing)").substr(0, 29),
              "STATUS=1 records written, 0 b");
    // The refusal is reported once the server has taken the second record.
    for (int i = 0; i < 100 && server.Stderr().find("refused 1") == std::string::npos; ++i) {
        server.ReadLine(50ms);
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(10s), 0);
    std::vector<std::string> last;
    while (const auto datagram = manager.Next(100ms)) {
        last.push_back(*datagram);
    }
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2], "STATUS=stopping: 1 records written, 0 bad, 0 not stored, "
                                     "1 refused past their sender's share, 0 forged, 0 unchecked");
    EXPECT_EQ(last.back(), "STOPPING=1");
}

INSTANTIATE_TEST_SUITE_P(AtAPathAndAbstract, LogServerNotify, ::testing::Bool());

} // namespace
