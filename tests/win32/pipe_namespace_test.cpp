// One endpoint per name on the machine: case-insensitive names, long names, the endpoint
// directory, permissions, and endpoints left by processes that died.
#include "tests/win32/pipe_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace win32test;
using ::testing::IsEmpty;

// Reads one message from a server whose client may not be accepted yet.
std::string ReadMessage(HANDLE server) {
    char buffer[512];
    DWORD n = 0;
    OVERLAPPED ov{};
    Handle event = NewEvent();
    ov.hEvent = event.get();
    if (!ReadFile(server, buffer, sizeof buffer, &n, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(server, &ov, &n, TRUE)) {
            return "<error " + std::to_string(GetLastError()) + ">";
        }
    }
    return std::string(buffer, n);
}

class PipeNames : public PipeTest {};

TEST_F(PipeNames, NamesAndPrefixIgnoreCase) {
    Handle server(CreateServer("Kestrane VOLK Command Handler Manager"));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client(CreateFileW(u"\\\\.\\PIPE\\kestrane volk COMMAND handler manager", GENERIC_WRITE,
                              0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(WriteText(client.get(), "CMDHO_GET_NT_DOMAIN"));
    EXPECT_EQ(ReadMessage(server.get()), "CMDHO_GET_NT_DOMAIN");
}

TEST_F(PipeNames, LongNamesWorkAndStayDistinct) {
    // "\\.\pipe\" + 246 characters: a 255-character path. The two names share far more
    // than a socket address could hold and differ only in their last character.
    const std::string stem(245, 'n');
    Handle a(CreateServer(stem + "a"));
    ASSERT_TRUE(a.valid()) << GetLastError();
    EXPECT_EQ(PipePath(stem + "a").size(), 255u);
    Handle b(CreateServer(stem + "b", {.openMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                                   FILE_FLAG_FIRST_PIPE_INSTANCE}));
    ASSERT_TRUE(b.valid()) << GetLastError();
    Handle toB(OpenClient(stem + "b"));
    ASSERT_TRUE(toB.valid()) << GetLastError();
    ASSERT_TRUE(WriteText(toB.get(), "for b"));
    EXPECT_EQ(ReadMessage(b.get()), "for b");
    EXPECT_EQ(OpenClient(stem + "c"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PipeNames, BadPathsAreRefused) {
    struct Case {
        const char16_t* path;
        DWORD serverError;
    };
    const Case cases[] = {
        {u"\\\\.\\pipe\\", ERROR_INVALID_NAME},
        {u"C:\\temp\\file", ERROR_INVALID_NAME},
        {u"\\\\server\\pipe\\x", ERROR_INVALID_NAME},
        {u"pipe", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            CreateNamedPipeW(c.path, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.serverError);
        EXPECT_EQ(CreateFileW(c.path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_THAT(GetLastError(), ::testing::AnyOf(ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                                     ERROR_INVALID_NAME));
    }
    const std::u16string overlong = PipePath(std::string(300, 'x'));
    EXPECT_EQ(CreateNamedPipeW(overlong.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE, 1, 0, 0, 0,
                               nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(PipeNames, EndpointsFollowSecurityAttributes) {
    struct Case {
        bool everyone;
        mode_t mode;
    };
    for (const Case c : {Case{true, 0666}, Case{false, 0600}}) {
        Handle server(CreateServer("perm", {.openToEveryone = c.everyone}));
        ASSERT_TRUE(server.valid());
        int sockets = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            struct stat st {};
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
            if (S_ISSOCK(st.st_mode)) {
                ++sockets;
                EXPECT_EQ(st.st_mode & 0777, c.mode) << entry.path();
            }
        }
        EXPECT_EQ(sockets, 1);
    }
}

TEST_F(PipeNames, OtherUsersReachOnlyPipesOpenToEveryone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // Every user shares the endpoint directory, as /tmp/kestrane-pipes is shared.
    ASSERT_EQ(chmod(Dir().c_str(), 01777), 0);
    struct Case {
        bool everyone;
        int exitCode;
        std::string firstLine;
    };
    for (const Case& c : {Case{true, 0, "done\n"}, Case{false, 1, "error open 5\n"}}) {
        Handle server(CreateServer("users", {.openToEveryone = c.everyone}));
        ASSERT_TRUE(server.valid());
        auto peer = StartPeer({"as-user", "65534", "65534", "client-write", "users", "hi"});
        EXPECT_EQ(peer->Wait(std::chrono::seconds(10)), c.exitCode) << peer->Stdout();
        EXPECT_EQ(peer->Stdout(), c.firstLine);
        if (c.everyone) {
            EXPECT_EQ(ReadMessage(server.get()), "hi");
        }
    }
}

TEST_F(PipeNames, EndpointOfADeadServerNeverBlocksANewOne) {
    auto holder = StartReadyPeer({"server-hold", "crashy", "1"});
    EXPECT_THAT(Entries(), ::testing::Not(IsEmpty()));
    holder->Kill(); // no chance to clean up
    holder->Wait(std::chrono::seconds(10));

    // Its files are still there, but no live owner: the name does not exist.
    EXPECT_THAT(Entries(), ::testing::Not(IsEmpty()));
    Handle first(CreateServer("crashy", {.openMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                                     FILE_FLAG_FIRST_PIPE_INSTANCE}));
    ASSERT_TRUE(first.valid()) << GetLastError();
    Handle client(OpenClient("crashy"));
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(WriteText(client.get(), "fresh"));
    EXPECT_EQ(ReadMessage(first.get()), "fresh");
}

TEST_F(PipeNames, ClientFindsADeadServerGoneAndClearsItsLeftovers) {
    auto holder = StartReadyPeer({"server-hold", "gone", "4"});
    holder->Kill();
    holder->Wait(std::chrono::seconds(10));
    EXPECT_EQ(OpenClient("gone"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_THAT(Entries(), IsEmpty());
}

TEST_F(PipeNames, LongEndpointDirectoryStillWorks) {
    // Socket addresses hold 108 bytes; this directory alone is longer.
    const std::string deep = Dir() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    const char* saved = std::getenv("KESTRANE_PIPE_DIR");
    const std::string restore = saved != nullptr ? saved : "";
    setenv("KESTRANE_PIPE_DIR", deep.c_str(), 1);
    {
        Handle server(CreateServer("deep"));
        ASSERT_TRUE(server.valid()) << GetLastError();
        Handle client(OpenClient("deep"));
        ASSERT_TRUE(client.valid()) << GetLastError();
        ASSERT_TRUE(WriteText(client.get(), "down here"));
        EXPECT_EQ(ReadMessage(server.get()), "down here");
    }
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    setenv("KESTRANE_PIPE_DIR", restore.c_str(), 1);
    std::filesystem::remove_all(Dir() + "/" + std::string(60, 'd'));
}

TEST_F(PipeNames, UntrustworthyDirectoriesAreRefused) {
    const std::string real = Dir() + "/real";
    const std::string link = Dir() + "/link";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, link);
    const std::string restore = Dir();
    struct Case {
        std::string dir;
        uid_t owner; // (uid_t)-1: leave as is
        mode_t mode;
        DWORD error;
    };
    std::vector<Case> cases = {{link, static_cast<uid_t>(-1), 0700, ERROR_ACCESS_DENIED}};
    if (geteuid() == 0) {
        // Another user's directory that anyone may empty: not safe.
        cases.push_back({real, 65534, 0777, ERROR_ACCESS_DENIED});
        // Another user's, but sticky as /tmp: safe.
        cases.push_back({real, 65534, 01777, ERROR_SUCCESS});
    }
    for (const Case& c : cases) {
        if (c.owner != static_cast<uid_t>(-1)) {
            ASSERT_EQ(chown(real.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        setenv("KESTRANE_PIPE_DIR", c.dir.c_str(), 1);
        Handle server(CreateServer("dirs"));
        EXPECT_EQ(server.valid() ? ERROR_SUCCESS : GetLastError(), c.error) << c.dir;
    }
    setenv("KESTRANE_PIPE_DIR", restore.c_str(), 1);
    std::filesystem::remove(link);
    std::filesystem::remove_all(real);
}

TEST_F(PipeNames, DefaultDirectoryIsSharedAndSticky) {
    const std::string restore = Dir();
    unsetenv("KESTRANE_PIPE_DIR");
    const std::string name = "pellorin-default-dir-" + std::to_string(getpid());
    {
        Handle server(CreateServer(name));
        ASSERT_TRUE(server.valid()) << GetLastError();
        struct stat st {};
        ASSERT_EQ(lstat("/tmp/kestrane-pipes", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        if (st.st_uid == geteuid()) {
            EXPECT_EQ(st.st_mode & 07777, 01777u);
        }
        Handle client(OpenClient(name));
        EXPECT_TRUE(client.valid()) << GetLastError();
    }
    setenv("KESTRANE_PIPE_DIR", restore.c_str(), 1);
}

// Processes that create the first instance of one name at the same moment: exactly one of
// them may own it, or a reply pipe could be shared with a stranger.
TEST_F(PipeTest, OnlyOneOfSimultaneousFirstInstancesWins) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "race" + std::to_string(round);
        const std::string go = Dir() + "/../" + std::filesystem::path(Dir()).filename().string() +
                               ".go" + std::to_string(round);
        std::vector<std::unique_ptr<testsupport::ChildProcess>> racers;
        for (int i = 0; i < 3; ++i) {
            racers.push_back(StartReadyPeer({"first-at", name, go}));
        }
        std::fclose(std::fopen(go.c_str(), "w"));
        int won = 0;
        for (auto& racer : racers) {
            const auto line = racer->ReadLine(std::chrono::seconds(10)).value_or("");
            if (line == "won\n") {
                ++won;
            } else {
                EXPECT_EQ(line, "lost 5\n");
            }
        }
        EXPECT_EQ(won, 1);
        for (auto& racer : racers) {
            StopPeer(*racer);
        }
        std::remove(go.c_str());
    }
}

} // namespace
