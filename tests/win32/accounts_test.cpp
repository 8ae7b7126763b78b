// Who is behind a pipe: process ids at both ends, process tokens and SIDs, the owners of
// the pipe namespace and of a pipe, which endpoint directories are safe to use, and what
// the files of an account's pipes look like and become when their processes die.
#include "tests/win32/pipe_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace win32test;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uid_t kNobody = 65534;

bool IsRoot() {
    return geteuid() == 0;
}

// "S-1-5-18" and the like, read from the bytes so that the layer's own code plays no part.
std::string SidText(PSID sid) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | bytes[i];
    }
    // Appended piece by piece: GCC 12 at -O2 and above takes `"literal" + std::string` for a
    // copy past the end of the object and fails the build.
    std::string text = "S-";
    text += std::to_string(bytes[0]);
    text += '-';
    text += std::to_string(authority);
    for (int i = 0; i < bytes[1]; ++i) {
        DWORD sub = 0;
        std::memcpy(&sub, bytes + 8 + 4 * i, sizeof sub);
        text += '-';
        text += std::to_string(sub);
    }
    return text;
}

std::string SidOfAccount(uid_t uid) {
    return uid == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(uid);
}

// A SID as bytes: revision, count, 48-bit authority, sub-authorities; `tail` bytes of
// garbage follow it, as in a buffer larger than the SID.
std::vector<BYTE> MakeSid(BYTE authority, std::vector<DWORD> subs, BYTE revision = 1,
                          std::size_t tail = 0) {
    std::vector<BYTE> bytes(8 + 4 * subs.size() + tail, 0xA5);
    bytes[0] = revision;
    bytes[1] = static_cast<BYTE>(subs.size());
    std::fill(bytes.begin() + 2, bytes.begin() + 7, 0);
    bytes[7] = authority;
    for (std::size_t i = 0; i < subs.size(); ++i) {
        std::memcpy(bytes.data() + 8 + 4 * i, &subs[i], sizeof subs[i]);
    }
    return bytes;
}

std::string Error(const char* what) {
    return std::string("error ") + what + " " + std::to_string(GetLastError());
}

// The account of process `pid` as its token names it, through the calls a caller makes:
// the size first, then the information.
std::string AccountOf(DWORD pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        return Error("process");
    }
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken)) {
        return Error("token");
    }
    Handle token(rawToken);
    DWORD needed = 0;
    if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return Error("size");
    }
    std::vector<BYTE> info(needed);
    if (!GetTokenInformation(token.get(), TokenUser, info.data(), needed, &needed)) {
        return Error("info");
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(info.data());
    return IsValidSid(user->User.Sid) ? SidText(user->User.Sid) : "invalid";
}

// The owner of a pipe object as GetNamedSecurityInfoW names it, or "error N".
std::string OwnerOf(const std::u16string& object) {
    PSID owner = nullptr;
    PSID group = &owner;
    PACL dacl = reinterpret_cast<PACL>(&owner);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error =
        GetNamedSecurityInfoW(object.c_str(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              &group, &dacl, nullptr, &sd);
    if (error != ERROR_SUCCESS) {
        return "error " + std::to_string(error);
    }
    // Only the owner is asked for: the rest must not point anywhere.
    std::string text = group == nullptr && dacl == nullptr ? SidText(owner) : "dangling";
    EXPECT_EQ(LocalFree(sd), nullptr);
    return text;
}

const std::u16string kNamespace = u"\\\\.\\pipe\\";

std::string ReadOne(HANDLE server) {
    char buffer[256];
    DWORD n = 0;
    if (!ReadFile(server, buffer, sizeof buffer, &n, nullptr)) {
        return "<error " + std::to_string(GetLastError()) + ">";
    }
    return std::string(buffer, n);
}

// Lets the account under test (root's peers drop to nobody) into a case's directory.
void OpenToEveryone(const std::string& dir) {
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
}

// The one file of the directory that ends in `suffix`, or "" when there is not exactly one.
std::string OnlyEntryEndingIn(const std::vector<std::string>& entries, const std::string& suffix) {
    std::string found;
    int count = 0;
    for (const std::string& e : entries) {
        if (e.ends_with(suffix)) {
            found = e;
            ++count;
        }
    }
    return count == 1 ? found : "";
}

// A pid that no process has: a child that has been reaped.
pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

// ---- Process ids at both ends ---------------------------------------------------------

class PipeIds : public PipeTest {};

// Each end asks both questions; the other end is a real process, under our account or,
// as root, under another one.
TEST_F(PipeIds, EachEndNamesBothProcessesAndTheirAccounts) {
    struct Case {
        bool peerIsServer;
        bool asNobody;
    };
    std::vector<Case> cases = {{true, false}, {false, false}};
    if (IsRoot()) {
        OpenToEveryone(Dir());
        cases.insert(cases.end(), {{true, true}, {false, true}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "peer is server: " << c.peerIsServer << ", as nobody: " << c.asNobody);
        std::vector<std::string> role =
            c.peerIsServer ? std::vector<std::string>{"server-hold", "ids", "1", "open"}
                           : std::vector<std::string>{"client-hold", "ids"};
        if (c.asNobody) {
            role.insert(role.begin(), {"as-user", "65534", "65534"});
        }
        Handle server;
        if (!c.peerIsServer) {
            server = Handle(
                CreateServer("ids", {.openMode = PIPE_ACCESS_INBOUND, .openToEveryone = true}));
            ASSERT_TRUE(server.valid()) << GetLastError();
        }
        auto peer = StartReadyPeer(role);
        Handle client;
        if (c.peerIsServer) {
            client = Handle(OpenClient("ids"));
            ASSERT_TRUE(client.valid()) << GetLastError();
        } else {
            EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
            EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
        }
        HANDLE mine = c.peerIsServer ? client.get() : server.get();
        ULONG serverPid = 0;
        ULONG clientPid = 0;
        ASSERT_TRUE(GetNamedPipeServerProcessId(mine, &serverPid)) << GetLastError();
        ASSERT_TRUE(GetNamedPipeClientProcessId(mine, &clientPid)) << GetLastError();
        const auto peerPid = static_cast<ULONG>(peer->Pid());
        const auto ownPid = static_cast<ULONG>(getpid());
        EXPECT_EQ(serverPid, c.peerIsServer ? peerPid : ownPid);
        EXPECT_EQ(clientPid, c.peerIsServer ? ownPid : peerPid);

        const std::string peerAccount = SidOfAccount(c.asNobody ? kNobody : geteuid());
        EXPECT_EQ(AccountOf(peerPid), peerAccount);
        // The kernel's word on the peer holds after it is gone: its id names the account
        // it connected under, not nothing and not whoever gets the id next.
        peer->Kill();
        peer->Wait(std::chrono::seconds(10));
        EXPECT_EQ(AccountOf(peerPid), peerAccount);
        ULONG again = 0;
        EXPECT_TRUE(c.peerIsServer ? GetNamedPipeServerProcessId(mine, &again)
                                   : GetNamedPipeClientProcessId(mine, &again));
        EXPECT_EQ(again, peerPid);
    }
}

// A client that connected before ConnectNamedPipe is this instance's client already, as
// every other call of the server treats it.
TEST_F(PipeIds, ClientThatConnectedBeforeConnectNamedPipeIsKnown) {
    Handle server(CreateServer("early", {.openMode = PIPE_ACCESS_INBOUND}));
    ASSERT_TRUE(server.valid()) << GetLastError();
    auto peer = StartReadyPeer({"client-hold", "early"});
    ULONG clientPid = 0;
    EXPECT_TRUE(GetNamedPipeClientProcessId(server.get(), &clientPid)) << GetLastError();
    EXPECT_EQ(clientPid, static_cast<ULONG>(peer->Pid()));
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    EXPECT_TRUE(StopPeer(*peer));
}

TEST_F(PipeIds, ServerWithoutAClientKnowsOnlyItself) {
    Handle server(CreateServer("alone", {.openMode = PIPE_ACCESS_INBOUND}));
    ASSERT_TRUE(server.valid()) << GetLastError();
    const auto expectAlone = [&](const char* when) {
        SCOPED_TRACE(when);
        ULONG pid = 7;
        EXPECT_TRUE(GetNamedPipeServerProcessId(server.get(), &pid));
        EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
        pid = 7;
        EXPECT_FALSE(GetNamedPipeClientProcessId(server.get(), &pid));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    };
    expectAlone("listening");
    {
        Handle client(OpenClient("alone"));
        ASSERT_TRUE(client.valid()) << GetLastError();
        EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
        ULONG pid = 0;
        EXPECT_TRUE(GetNamedPipeClientProcessId(server.get(), &pid));
        EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
    }
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    expectAlone("disconnected");
}

TEST_F(PipeIds, OnlyPipeHandlesAndARealOutputAreTaken) {
    Handle event = NewEvent();
    Handle server(CreateServer("bad"));
    ASSERT_TRUE(server.valid());
    HANDLE closed = CreateServer("closed");
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    CloseHandle(closed);
    ULONG pid = 0;
    struct Case {
        const char* what;
        HANDLE handle;
        PULONG out;
        DWORD error;
    };
    const Case cases[] = {
        {"null", nullptr, &pid, ERROR_INVALID_HANDLE},
        {"invalid value", INVALID_HANDLE_VALUE, &pid, ERROR_INVALID_HANDLE},
        {"closed pipe", closed, &pid, ERROR_INVALID_HANDLE},
        {"event", event.get(), &pid, ERROR_INVALID_HANDLE},
        {"no output", server.get(), nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto* call : {&GetNamedPipeServerProcessId, &GetNamedPipeClientProcessId}) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(call(c.handle, c.out));
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

// ---- Tokens and SIDs -------------------------------------------------------------------

TEST(Tokens, OwnProcessNamesItsAccountAfterTheSizeQuestion) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()));
    ASSERT_TRUE(process.valid()) << GetLastError();
    HANDLE rawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken)) << GetLastError();
    Handle token(rawToken);

    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    const DWORD sidLength = IsRoot() ? 12 : 16;
    ASSERT_EQ(needed, sizeof(TOKEN_USER) + sidLength);

    // One byte short: refused, and nothing written.
    std::vector<BYTE> info(needed + 8, 0xEE);
    DWORD reported = 0;
    EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, info.data(), needed - 1, &reported));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(reported, needed);
    EXPECT_THAT(info, ::testing::Each(BYTE{0xEE}));

    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, info.data(), needed, &reported));
    const auto* user = reinterpret_cast<const TOKEN_USER*>(info.data());
    // The SID lies inside the caller's buffer, which outlives the token.
    token.Close();
    process.Close();
    const auto* sidAt = static_cast<const BYTE*>(user->User.Sid);
    EXPECT_GE(sidAt, info.data() + sizeof(TOKEN_USER));
    EXPECT_LE(sidAt + sidLength, info.data() + needed);
    EXPECT_TRUE(IsValidSid(user->User.Sid));
    EXPECT_EQ(GetLengthSid(user->User.Sid), sidLength);
    EXPECT_EQ(SidText(user->User.Sid), SidOfAccount(geteuid()));
    EXPECT_EQ(IsWellKnownSid(user->User.Sid, WinLocalSystemSid), IsRoot() ? TRUE : FALSE);
    EXPECT_EQ(info[needed], 0xEE); // nothing past what was asked for
}

// A process of another account that is no pipe's peer: the token names that account, even
// though the process changed its user (which makes the kernel hide who owns it in /proc).
TEST_F(PipeIds, TokenOfAnotherAccountsProcessWithoutAPipe) {
    if (!IsRoot()) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    auto peer = StartReadyPeer({"as-user", "65534", "65534", "wait"});
    EXPECT_EQ(AccountOf(static_cast<DWORD>(peer->Pid())), SidOfAccount(kNobody));
    EXPECT_TRUE(StopPeer(*peer));
}

TEST(Tokens, BadArgumentsAreRefused) {
    const DWORD deadPid = static_cast<DWORD>(DeadPid());
    for (const DWORD pid : {DWORD{0}, deadPid}) {
        SCOPED_TRACE(pid);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }

    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()));
    ASSERT_TRUE(process.valid());
    HANDLE rawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken));
    Handle token(rawToken);
    Handle event = NewEvent();

    struct TokenCase {
        const char* what;
        HANDLE process;
        bool withOutput;
        DWORD error;
    };
    const TokenCase tokenCases[] = {
        {"null", nullptr, true, ERROR_INVALID_HANDLE},
        {"event", event.get(), true, ERROR_INVALID_HANDLE},
        {"a token for a process", token.get(), true, ERROR_INVALID_HANDLE},
        {"no output", process.get(), false, ERROR_INVALID_PARAMETER},
    };
    for (const TokenCase& c : tokenCases) {
        SCOPED_TRACE(c.what);
        HANDLE out = nullptr;
        EXPECT_FALSE(OpenProcessToken(c.process, TOKEN_QUERY, c.withOutput ? &out : nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(out, nullptr);
    }

    struct InfoCase {
        const char* what;
        HANDLE token;
        TOKEN_INFORMATION_CLASS kind;
        bool withLength;
        DWORD error;
    };
    const InfoCase infoCases[] = {
        {"a process for a token", process.get(), TokenUser, true, ERROR_INVALID_HANDLE},
        {"event", event.get(), TokenUser, true, ERROR_INVALID_HANDLE},
        {"another class", token.get(), static_cast<TOKEN_INFORMATION_CLASS>(0), true,
         ERROR_INVALID_PARAMETER},
        {"no length", token.get(), TokenUser, false, ERROR_INVALID_PARAMETER},
    };
    for (const InfoCase& c : infoCases) {
        SCOPED_TRACE(c.what);
        std::array<BYTE, 64> buffer{};
        DWORD length = 0;
        EXPECT_FALSE(GetTokenInformation(c.token, c.kind, buffer.data(), buffer.size(),
                                         c.withLength ? &length : nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(Sids, ValidityAndLength) {
    struct Case {
        const char* what;
        std::vector<BYTE> sid;
        BOOL valid;
        DWORD length;
    };
    const Case cases[] = {
        {"LocalSystem", MakeSid(5, {18}), TRUE, 12},
        {"a user", MakeSid(22, {1, 1000}), TRUE, 16},
        {"no sub-authority", MakeSid(1, {}), TRUE, 8},
        {"fifteen sub-authorities", MakeSid(5, std::vector<DWORD>(15, 7)), TRUE, 68},
        {"sixteen sub-authorities", MakeSid(5, std::vector<DWORD>(16, 7)), FALSE, 0},
        {"revision 2", MakeSid(5, {18}, 2), FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sid = c.sid;
        EXPECT_EQ(IsValidSid(sid.data()), c.valid);
        EXPECT_EQ(GetLengthSid(sid.data()), c.length);
    }
    EXPECT_FALSE(IsValidSid(nullptr));
}

TEST(Sids, EqualityLooksAtTheSidAloneAndOnlyAtValidOnes) {
    struct Case {
        const char* what;
        std::vector<BYTE> a;
        std::vector<BYTE> b;
        BOOL equal;
        DWORD error;
    };
    const Case cases[] = {
        {"same user, different bytes after it", MakeSid(22, {1, 1000}, 1, 0),
         MakeSid(22, {1, 1000}, 1, 12), TRUE, ERROR_SUCCESS},
        {"LocalSystem and the user with uid 18", MakeSid(5, {18}), MakeSid(22, {1, 18}), FALSE,
         ERROR_SUCCESS},
        {"two users", MakeSid(22, {1, 1000}), MakeSid(22, {1, 1001}), FALSE, ERROR_SUCCESS},
        {"a prefix of the other", MakeSid(22, {1}), MakeSid(22, {1, 0}), FALSE, ERROR_SUCCESS},
        {"same rid, other authority", MakeSid(5, {18}), MakeSid(1, {18}), FALSE, ERROR_SUCCESS},
        {"invalid first", MakeSid(5, {18}, 3), MakeSid(5, {18}), FALSE, ERROR_INVALID_PARAMETER},
        {"invalid second", MakeSid(5, {18}), MakeSid(5, {18}, 3), FALSE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = c.a;
        auto b = c.b;
        SetLastError(ERROR_NOT_FOUND);
        EXPECT_EQ(EqualSid(a.data(), b.data()), c.equal);
        EXPECT_EQ(EqualSid(b.data(), a.data()), c.equal);
        if (c.error != ERROR_SUCCESS) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST(Sids, CopyNeedsRoomForTheWholeSidAndWritesNoMore) {
    auto source = MakeSid(22, {1, 4242});
    struct Case {
        DWORD room;
        BOOL copied;
        DWORD error;
    };
    const Case cases[] = {
        {0, FALSE, ERROR_INSUFFICIENT_BUFFER},
        {15, FALSE, ERROR_INSUFFICIENT_BUFFER},
        {16, TRUE, ERROR_SUCCESS},
        {SECURITY_MAX_SID_SIZE, TRUE, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        std::vector<BYTE> target(SECURITY_MAX_SID_SIZE + 4, 0xCC);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CopySid(c.room, target.data(), source.data()), c.copied);
        if (!c.copied) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_THAT(target, ::testing::Each(BYTE{0xCC}));
            continue;
        }
        EXPECT_TRUE(EqualSid(target.data(), source.data()));
        EXPECT_EQ(SidText(target.data()), "S-1-22-1-4242");
        EXPECT_THAT(std::vector<BYTE>(target.begin() + 16, target.end()),
                    ::testing::Each(BYTE{0xCC}));
    }
    std::vector<BYTE> target(SECURITY_MAX_SID_SIZE);
    auto invalid = MakeSid(22, {1, 4242}, 2);
    EXPECT_FALSE(CopySid(SECURITY_MAX_SID_SIZE, target.data(), invalid.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CopySid(SECURITY_MAX_SID_SIZE, nullptr, source.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Sids, OnlyLocalSystemIsLocalSystem) {
    struct Case {
        const char* what;
        std::vector<BYTE> sid;
        BOOL system;
    };
    const Case cases[] = {
        {"S-1-5-18", MakeSid(5, {18}, 1, 8), TRUE}, {"S-1-5-19", MakeSid(5, {19}), FALSE},
        {"S-1-5-18-0", MakeSid(5, {18, 0}), FALSE}, {"S-1-22-1-18", MakeSid(22, {1, 18}), FALSE},
        {"S-1-22-1-0", MakeSid(22, {1, 0}), FALSE}, {"revision 2", MakeSid(5, {18}, 2), FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sid = c.sid;
        EXPECT_EQ(IsWellKnownSid(sid.data(), WinLocalSystemSid), c.system);
    }
    EXPECT_FALSE(IsWellKnownSid(nullptr, WinLocalSystemSid));
}

// ---- Owners of the namespace and of pipes ----------------------------------------------

class Owners : public PipeTest {};

TEST_F(Owners, NamespaceBelongsToTheEndpointDirectorysOwner) {
    const std::string own = SidOfAccount(geteuid());
    EXPECT_EQ(OwnerOf(kNamespace), own);
    EXPECT_EQ(OwnerOf(u"\\\\.\\PIPE\\"), own);
    if (!IsRoot()) {
        return;
    }
    // The services' directory, prepared by root for their account.
    const std::string base = Dir() + "/run";
    const std::string pipes = base + "/pipes";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(pipes.c_str(), 0750), 0);
    ASSERT_EQ(chown(pipes.c_str(), kNobody, kNobody), 0);
    setenv("KESTRANE_PIPE_DIR", pipes.c_str(), 1);
    EXPECT_EQ(OwnerOf(kNamespace), SidOfAccount(kNobody));
    setenv("KESTRANE_PIPE_DIR", Dir().c_str(), 1);
    std::filesystem::remove_all(base);
}

TEST_F(Owners, PipeBelongsToTheAccountOfItsLiveInstances) {
    const std::u16string path = PipePath("Owned Pipe");
    const std::u16string otherCase = PipePath("owned PIPE");
    EXPECT_EQ(OwnerOf(path), "error 2");
    {
        Handle server(CreateServer("Owned Pipe"));
        ASSERT_TRUE(server.valid());
        EXPECT_EQ(OwnerOf(path), SidOfAccount(geteuid()));
        EXPECT_EQ(OwnerOf(otherCase), SidOfAccount(geteuid()));
    }
    EXPECT_EQ(OwnerOf(path), "error 2");

    // A server that was killed left its files, but no pipe.
    auto killed = StartReadyPeer({"server-hold", "Owned Pipe", "1"});
    killed->Kill();
    killed->Wait(std::chrono::seconds(10));
    EXPECT_EQ(OwnerOf(path), "error 2");
    EXPECT_EQ(OpenClient("Owned Pipe"), INVALID_HANDLE_VALUE); // clears what it left

    if (IsRoot()) {
        OpenToEveryone(Dir());
        auto other =
            StartReadyPeer({"as-user", "65534", "65534", "server-hold", "Owned Pipe", "1"});
        EXPECT_EQ(OwnerOf(otherCase), SidOfAccount(kNobody));
        EXPECT_TRUE(StopPeer(*other));
    }
}

// Another account cannot open a pipe's marker, yet sees whether the pipe lives and whose it is.
TEST_F(Owners, OtherAccountsSeeOnlyLivePipesAndTheirOwner) {
    if (!IsRoot()) {
        GTEST_SKIP() << "needs root to ask as another user";
    }
    OpenToEveryone(Dir());
    const auto askAsNobody = [&](const std::string& name) {
        auto peer = StartPeer({"as-user", "65534", "65534", "owner", name});
        EXPECT_EQ(peer->Wait(std::chrono::seconds(10)), 0) << peer->Stderr();
        return peer->Stdout();
    };
    const auto hexOf = [](const std::vector<BYTE>& sid) {
        std::string hex = "owner ";
        for (const BYTE b : sid) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex + "\n";
    };
    const std::string system = hexOf(MakeSid(5, {18}));
    EXPECT_EQ(askAsNobody("-"), system);
    EXPECT_EQ(askAsNobody("theirs"), "error 2\n");
    {
        Handle server(CreateServer("theirs"));
        ASSERT_TRUE(server.valid());
        EXPECT_EQ(askAsNobody("THEIRS"), system);
    }
    EXPECT_EQ(askAsNobody("theirs"), "error 2\n");
    auto killed = StartReadyPeer({"server-hold", "theirs", "1"});
    killed->Kill();
    killed->Wait(std::chrono::seconds(10));
    EXPECT_EQ(askAsNobody("theirs"), "error 2\n");
    EXPECT_EQ(OpenClient("theirs"), INVALID_HANDLE_VALUE); // clears what it left
}

TEST_F(Owners, BadQuestionsAreRefused) {
    Handle server(CreateServer("asked"));
    ASSERT_TRUE(server.valid());
    const std::u16string pipe = PipePath("asked");
    struct Case {
        const char* what;
        const char16_t* name;
        SE_OBJECT_TYPE type;
        SECURITY_INFORMATION info;
        bool withOwner;
        bool withDescriptor;
        DWORD error;
    };
    const Case cases[] = {
        {"no name", nullptr, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, true, true,
         ERROR_INVALID_PARAMETER},
        {"no descriptor", pipe.c_str(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, true, false,
         ERROR_INVALID_PARAMETER},
        {"unknown type", pipe.c_str(), SE_UNKNOWN_OBJECT_TYPE, OWNER_SECURITY_INFORMATION, true,
         true, ERROR_INVALID_PARAMETER},
        {"the group", pipe.c_str(), SE_KERNEL_OBJECT, 2, true, true, ERROR_NOT_SUPPORTED},
        {"no owner output", pipe.c_str(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, false, true,
         ERROR_NOT_SUPPORTED},
        {"not a pipe", u"C:\\asked", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, true, true,
         ERROR_PATH_NOT_FOUND},
        {"file object", pipe.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, true, true,
         ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        EXPECT_EQ(GetNamedSecurityInfoW(c.name, c.type, c.info, c.withOwner ? &owner : nullptr,
                                        nullptr, nullptr, nullptr,
                                        c.withDescriptor ? &sd : nullptr),
                  c.error);
        EXPECT_EQ(sd != nullptr, c.error == ERROR_SUCCESS);
        LocalFree(sd);
    }
    // Without its directory there is no namespace to own.
    setenv("KESTRANE_PIPE_DIR", (Dir() + "/missing").c_str(), 1);
    EXPECT_EQ(OwnerOf(kNamespace), "error 2");
    setenv("KESTRANE_PIPE_DIR", Dir().c_str(), 1);
}

// ---- Which endpoint directories are used -----------------------------------------------

class EndpointDirectories : public PipeTest {
protected:
    // Runs "try-dir" in a fresh process (its diagnostics are said once per process) with
    // `dir` as its endpoint directory, as `uid` when that is not ours.
    struct Trial {
        std::string result;
        std::vector<std::string> refusals;
    };
    Trial TryDir(const std::string& dir, uid_t uid) {
        std::vector<std::string> argv = {testsupport::SelfPath(), "--peer"};
        if (uid != geteuid()) {
            argv.insert(argv.end(), {"as-user", std::to_string(uid), std::to_string(uid)});
        }
        argv.insert(argv.end(), {"try-dir", "dirs"});
        testsupport::ChildProcess peer(argv, {"KESTRANE_PIPE_DIR=" + dir});
        EXPECT_EQ(peer.Wait(std::chrono::seconds(10)), 0) << peer.Stdout() << peer.Stderr();
        Trial trial{peer.Stdout(), {}};
        std::istringstream err(peer.Stderr());
        for (std::string line; std::getline(err, line);) {
            if (line.starts_with("pipes: ")) {
                trial.refusals.push_back(line);
            }
        }
        return trial;
    }
};

TEST_F(EndpointDirectories, UnsafeOnesAreRefusedWithOneLineSafeOnesUsed) {
    const std::string d = Dir();
    const std::string target = d + "/target";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string dir;
        std::function<void()> make;
        uid_t runAs;
        std::string reason; // empty: used
    };
    const uid_t self = geteuid();
    const auto dirAt = [](const std::string& path, mode_t mode, uid_t owner = geteuid()) {
        return [=] {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            if (owner != geteuid()) {
                ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
            }
        };
    };
    std::vector<Case> cases = {
        {"ours, private", d + "/own", dirAt(d + "/own", 0700), self, ""},
        {"ours, sticky and open to all", d + "/sticky", dirAt(d + "/sticky", 01777), self, ""},
        {"open to all, not sticky", d + "/open", dirAt(d + "/open", 0777), self,
         "writable, not sticky"},
        {"open to its group, not sticky", d + "/group", dirAt(d + "/group", 0770), self,
         "writable, not sticky"},
        {"a symlink to a good one", d + "/link",
         [&] { std::filesystem::create_directory_symlink(target, d + "/link"); }, self,
         "not a directory"},
        {"a plain file", d + "/file", [&] { std::ofstream(d + "/file") << "x"; }, self,
         "not a directory"},
        {"under a parent open to all", d + "/openparent/pipes",
         [&] {
             dirAt(d + "/openparent", 0777)();
             dirAt(d + "/openparent/pipes", 0700)();
         },
         self, "a directory above it is open"},
    };
    if (IsRoot()) {
        ASSERT_EQ(chmod(d.c_str(), 0755), 0);
        cases.push_back({"another account's, in an open sticky parent", d + "/tmpish/pipes",
                         [&] {
                             dirAt(d + "/tmpish", 01777)();
                             dirAt(d + "/tmpish/pipes", 0755, kNobody)();
                         },
                         self, "was not prepared by root"});
        cases.push_back({"another account's, prepared by root", d + "/run/pipes",
                         [&] {
                             dirAt(d + "/run", 0755)();
                             dirAt(d + "/run/pipes", 0755, kNobody)();
                         },
                         self, ""});
        cases.push_back({"root's, used by another account", d + "/rootdir",
                         dirAt(d + "/rootdir", 01777), kNobody, ""});
        cases.push_back({"root's, open to all, not sticky", d + "/rootopen",
                         dirAt(d + "/rootopen", 0777), kNobody, "writable, not sticky"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const Trial trial = TryDir(c.dir, c.runAs);
        if (c.reason.empty()) {
            EXPECT_EQ(trial.result, "result 0 0 0\n");
            EXPECT_THAT(trial.refusals, IsEmpty());
            if (std::filesystem::is_directory(c.dir)) {
                EXPECT_TRUE(std::filesystem::is_empty(c.dir));
            }
            continue;
        }
        EXPECT_EQ(trial.result, "result 5 5 5\n");
        ASSERT_EQ(trial.refusals.size(), 1u) << ::testing::PrintToString(trial.refusals);
        EXPECT_THAT(trial.refusals[0], ::testing::HasSubstr(c.dir + " refused: "));
        EXPECT_THAT(trial.refusals[0], ::testing::HasSubstr(c.reason));
        // Nothing was made in a directory that was refused.
        if (std::filesystem::is_directory(c.dir) && !std::filesystem::is_symlink(c.dir)) {
            EXPECT_TRUE(std::filesystem::is_empty(c.dir));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
        std::filesystem::remove_all(entry.path());
    }
}

// ---- The files of an account's pipes ---------------------------------------------------

class PipeFiles : public PipeTest {};

// Read and write for its owner alone; the sticky bit tells every account that the name has
// one instance, so that its clients need not list the directory.
TEST_F(PipeFiles, MarkerIsItsOwnersAloneWhateverTheUmask) {
    struct Case {
        DWORD maxInstances;
        mode_t mode;
    };
    for (const Case c : {Case{1, 01600}, Case{2, 0600}, Case{PIPE_UNLIMITED_INSTANCES, 0600}}) {
        SCOPED_TRACE(c.maxInstances);
        const mode_t saved = umask(0);
        Handle server(CreateServer("marked" + std::to_string(c.maxInstances),
                                   {.maxInstances = c.maxInstances, .openToEveryone = true}));
        umask(saved);
        ASSERT_TRUE(server.valid()) << GetLastError();
        const std::string marker = OnlyEntryEndingIn(Entries(), ".lock");
        ASSERT_FALSE(marker.empty()) << ::testing::PrintToString(Entries());
        struct stat st {};
        ASSERT_EQ(lstat((Dir() + "/" + marker).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

// A socket file bound by this process without a marker: `listening` or just bound.
struct LoneSocket {
    int fd = -1;
    LoneSocket(const std::string& path, bool listening) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        if (listening) {
            EXPECT_EQ(listen(fd, 1), 0);
        }
    }
    ~LoneSocket() { close(fd); }
};

// The first server of a process removes what dead processes of its account left, and only
// that.
TEST_F(PipeFiles, FirstServerSweepsWhatTheDeadLeftAndKeepsTheLiving) {
    auto alive = StartReadyPeer({"server-hold", "alive", "2"});
    const auto aliveFiles = Entries();
    auto killed = StartReadyPeer({"server-hold", "killed", "2"});
    killed->Kill();
    killed->Wait(std::chrono::seconds(10));
    std::vector<std::string> killedFiles;
    for (const std::string& e : Entries()) {
        if (std::find(aliveFiles.begin(), aliveFiles.end(), e) == aliveFiles.end()) {
            killedFiles.push_back(e);
        }
    }
    ASSERT_EQ(killedFiles.size(), 2u) << ::testing::PrintToString(killedFiles);

    const std::string stem = std::string(32, 'f');
    const std::string deadDraft = stem + ".lock.new." + std::to_string(DeadPid()) + ".0";
    const std::string liveDraft = stem + ".lock.new." + std::to_string(alive->Pid()) + ".0";
    std::ofstream(Dir() + "/" + deadDraft) << "1 1 50 msg\n";
    std::ofstream(Dir() + "/" + liveDraft) << "1 1 50 msg\n";
    const std::string deafSocket = std::string(32, 'e') + ".0.msg";
    const std::string listeningSocket = std::string(32, 'd') + ".0.msg";
    auto deaf = std::make_unique<LoneSocket>(Dir() + "/" + deafSocket, false);
    LoneSocket listening(Dir() + "/" + listeningSocket, true);
    deaf.reset(); // its file stays, refusing connections

    struct Foreign {
        std::string name;
        bool kept;
    };
    std::vector<Foreign> foreign;
    if (IsRoot()) {
        // Another account's leftovers are that account's to sweep.
        foreign = {{std::string(32, 'c') + ".lock", true},
                   {std::string(32, 'b') + ".lock.new." + std::to_string(DeadPid()) + ".0", true}};
        for (const Foreign& f : foreign) {
            const std::string path = Dir() + "/" + f.name;
            std::ofstream(path) << "1 1 50 msg\n";
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
    }

    Handle fresh(CreateServer("fresh"));
    ASSERT_TRUE(fresh.valid()) << GetLastError();
    const auto after = Entries();
    for (const std::string& gone : killedFiles) {
        EXPECT_THAT(after, Not(Contains(gone)));
    }
    EXPECT_THAT(after, Not(Contains(deadDraft)));
    EXPECT_THAT(after, Not(Contains(deafSocket)));
    for (const std::string& kept : aliveFiles) {
        EXPECT_THAT(after, Contains(kept));
    }
    EXPECT_THAT(after, Contains(liveDraft));
    EXPECT_THAT(after, Contains(listeningSocket));
    for (const Foreign& f : foreign) {
        EXPECT_THAT(after, Contains(f.name));
    }
    Handle client(OpenClient("alive"));
    EXPECT_TRUE(client.valid()) << GetLastError();

    client.Close();
    EXPECT_TRUE(StopPeer(*alive));
    for (const std::string& planted : {liveDraft, listeningSocket}) {
        std::filesystem::remove(Dir() + "/" + planted);
    }
    for (const Foreign& f : foreign) {
        std::filesystem::remove(Dir() + "/" + f.name);
    }
}

class ForeignFiles : public PipeTest {
protected:
    std::string KeyOf(const std::string& name) {
        Handle probe(CreateServer(name));
        const std::string marker = OnlyEntryEndingIn(Entries(), ".lock");
        return marker.substr(0, marker.size() - 5);
    }
    // A file of `owner` at `path`: a plain one, or (`listening`) a socket that a peer of
    // that account listens on and counts who connects.
    std::unique_ptr<testsupport::ChildProcess> Plant(bool listening, uid_t owner,
                                                     const std::string& path) {
        if (listening) {
            std::vector<std::string> args = {"squat", path};
            if (owner != geteuid()) {
                args.insert(args.begin(),
                            {"as-user", std::to_string(owner), std::to_string(owner)});
            }
            return StartReadyPeer(args);
        }
        std::filesystem::remove(path); // root may take anyone's file away
        std::ofstream(path) << "not a socket";
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return nullptr;
    }
    static void ExpectUnused(std::unique_ptr<testsupport::ChildProcess>& squatter) {
        if (squatter) {
            EXPECT_TRUE(StopPeer(*squatter));
            EXPECT_EQ(squatter->Stdout(), "ready\naccepted 0\n");
        }
    }
};

// Another account's file where an instance would listen, in a sticky directory that is not
// the server's: it cannot go, so the instance listens elsewhere, and clients find it there
// and only there.
TEST_F(ForeignFiles, InstanceMovesAsideFromAFileItCannotRemove) {
    if (!IsRoot()) {
        GTEST_SKIP() << "needs root to act as two accounts";
    }
    OpenToEveryone(Dir()); // root's: the server (nobody) cannot remove root's files here
    const std::string key = KeyOf("aside");
    ASSERT_EQ(key.size(), 32u);
    const std::string squatted = key + ".0.msg";
    const std::string squattedPath = Dir() + "/" + squatted;

    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "a listening socket" : "a plain file");
        auto squatter = Plant(listening, geteuid(), squattedPath);
        struct stat foreign {};
        ASSERT_EQ(lstat(squattedPath.c_str(), &foreign), 0);

        auto server = StartReadyPeer({"as-user", std::to_string(kNobody), std::to_string(kNobody),
                                      "server-read", "aside", "2"});
        // Twice: as created, and listening again after a disconnect.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::string text = "moved " + std::to_string(round);
            auto writer = StartPeer({"client-write", "aside", text});
            EXPECT_EQ(writer->Wait(std::chrono::seconds(10)), 0) << writer->Stdout();
            EXPECT_EQ(server->ReadLine(std::chrono::seconds(10)).value_or(""),
                      "msg " + std::to_string(text.size()) + " " + text + "\n");
            EXPECT_EQ(server->ReadLine(std::chrono::seconds(10)).value_or(""), "end\n");
            // The foreign file was neither used nor replaced.
            struct stat st {};
            ASSERT_EQ(lstat(squattedPath.c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, foreign.st_ino);
            EXPECT_EQ(st.st_uid, geteuid());
        }
        EXPECT_EQ(server->Wait(std::chrono::seconds(10)), 0) << server->Stdout();
        ExpectUnused(squatter);
        std::filesystem::remove(squattedPath);
    }
}

// In a directory of its own a server takes the place back: the stranger's file is replaced
// by the instance's socket, as created and when it listens again. Between clients the
// instance's socket stays in place, so a stranger cannot squat there meanwhile; a file put
// there by root is replaced when the instance listens again.
TEST_F(ForeignFiles, InstanceTakesItsPlaceBackInItsOwnDirectory) {
    if (!IsRoot()) {
        GTEST_SKIP() << "needs root to make files of another account";
    }
    OpenToEveryone(Dir()); // root's, as the server is
    const std::string key = KeyOf("aside");
    const std::string squattedPath = Dir() + "/" + key + ".0.msg";

    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "a listening socket" : "a plain file");
        auto squatter = Plant(listening, kNobody, squattedPath);
        Handle server(CreateServer("aside"));
        ASSERT_TRUE(server.valid()) << GetLastError();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1 && listening) {
                ExpectUnused(squatter);
                squatter.reset();
                auto late = StartPeer({"as-user", std::to_string(kNobody), std::to_string(kNobody),
                                       "squat", squattedPath});
                EXPECT_NE(late->Wait(std::chrono::seconds(10)), 0);
                EXPECT_EQ(late->Stdout(), "error squat\n");
            } else if (round == 1) {
                squatter = Plant(listening, kNobody, squattedPath);
            }
            Handle event = NewEvent();
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            ASSERT_FALSE(ConnectNamedPipe(server.get(), &ov));
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            struct stat st {};
            ASSERT_EQ(lstat(squattedPath.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_uid, geteuid());

            const std::string text = "back " + std::to_string(round);
            auto writer = StartPeer({"client-write", "aside", text});
            DWORD n = 0;
            ASSERT_TRUE(GetOverlappedResult(server.get(), &ov, &n, TRUE)) << GetLastError();
            EXPECT_EQ(ReadOne(server.get()), text);
            EXPECT_EQ(writer->Wait(std::chrono::seconds(10)), 0) << writer->Stdout();
            ASSERT_TRUE(DisconnectNamedPipe(server.get()));
        }
        server.Close();
        ExpectUnused(squatter);
    }
}

} // namespace
