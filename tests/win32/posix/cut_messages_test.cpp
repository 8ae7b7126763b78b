// Messages cut by a writer that stops halfway: only whole messages are ever read. Here the
// frames travel over sockets that anyone may write raw bytes to, or that a writer killed in
// the middle leaves cut; the reader must make whole messages of them or none.
#include "tests/win32/message_reads.h"
#include "tests/win32/pipe_fixture.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace win32test;

class CutMessages : public PipeTest {};

// A peer that speaks to the endpoint directly, bypassing the layer's client.
class RawPeer : public PipeTest {
protected:
    int ConnectRaw() {
        for (const auto& e : std::filesystem::directory_iterator(Dir())) {
            if (e.path().extension() == ".msg") {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, e.path().c_str(), sizeof addr.sun_path - 1);
                if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    return fd;
                }
                close(fd);
            }
        }
        return -1;
    }
};

// A message is whole or not at all: what a writer left unfinished is never read.
TEST_F(RawPeer, CutFramesAreDroppedAndTheReadEndsBroken) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> expected;
    };
    const std::string longHeader("\xE8\x03\x00\x00", 4); // claims 1000 bytes
    const std::string hugeHeader("\xFF\xFF\xFF\xFF", 4); // claims 4 GiB
    const Case cases[] = {
        {"cut inside the header", std::string("\x05\x00", 2), {kEnd}},
        {"cut inside the message", longHeader + "xyz", {kEnd}},
        {"100 claimed, 50 sent", std::string("\x64\x00\x00\x00", 4) + std::string(50, 'h'), {kEnd}},
        {"huge length, little data", hugeHeader + "abc", {kEnd}},
        {"whole then cut",
         std::string("\x02\x00\x00\x00", 4) + "ok" + longHeader,
         {Ok("ok"), kEnd}},
    };
    for (const Case& c : cases) {
        Handle server(CreateServer("raw", {.openMode = PIPE_ACCESS_INBOUND}));
        const int fd = ConnectRaw();
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        close(fd);
        EXPECT_THAT(ReadAll(server.get(), 64), ::testing::ElementsAreArray(c.expected)) << c.name;
    }
}

// A writer killed while its message is on the way: the reader gets every message before it
// and then the end, never a piece of the last one.
TEST_F(CutMessages, WriterKilledMidMessageLeavesOnlyWholeMessages) {
    Handle server(CreateServer("killed", {.openMode = PIPE_ACCESS_INBOUND}));
    auto writer = StartPeer({"client-die-mid-message", "killed", "4000000"});
    EXPECT_EQ(writer->Wait(std::chrono::seconds(20)), 128 + SIGKILL) << writer->Stdout();
    EXPECT_THAT(ReadAll(server.get(), 1 << 20), ::testing::ElementsAre(Ok("first"), kEnd));
}

} // namespace
