// KESTRANE_PIPE_PREFIX: every pipe call of the layer puts it before the pipe's name, so
// processes of one set (a test and its peers) share their names and no other set sees them.
#include "tests/support/scoped_env.h"
#include "tests/win32/pipe_fixture.h"

#include <gmock/gmock.h>

#include <string>

namespace {

using namespace win32test;

// Fixture on PipeTest that adds the unmapped form of a pipe name, so tests can reach the layer's
// pipes through Windows' own calls.
class PipePrefix : public PipeTest {
protected:
    // The name as the machine's namespace knows it, for the real (unmapped) calls.
    std::wstring RealPath(const std::string& name) const {
        // Each char is widened on its own, so only ASCII maps faithfully; e.g. Dir() "d" and name
        // "x" give \\.\pipe\dx.
        return L"\\\\.\\pipe\\" + std::wstring(Dir().begin(), Dir().end()) +
               std::wstring(name.begin(), name.end());
    }
};

TEST_F(PipePrefix, EveryPipeCallNamesThePrefixedPipe) {
    // Two instances: one for the layer's client, one for Windows' own.
    Handle server(CreateServer("prefixed", {.maxInstances = 2}));
    Handle second(CreateServer("prefixed", {.maxInstances = 2}));
    ASSERT_TRUE(server.valid() && second.valid()) << GetLastError();

    // The layer's wait finds an instance under the prefixed name; Windows' wait on the bare name
    // fails because nothing exists there.
    EXPECT_TRUE(WaitNamedPipeW(PipePath("prefixed").c_str(), 1000)) << GetLastError();
    EXPECT_FALSE(::WaitNamedPipeW(L"\\\\.\\pipe\\prefixed", 0));

    // Windows' own call does not find the bare name; the layer's finds the prefixed one.
    EXPECT_EQ(::CreateFileW(L"\\\\.\\pipe\\prefixed", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr),
              INVALID_HANDLE_VALUE);
    // File-not-found rather than busy shows that the bare name is absent, not occupied.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Handle client(OpenClient("prefixed"));
    EXPECT_TRUE(client.valid()) << GetLastError();
    Handle realClient(::CreateFileW(RealPath("prefixed").c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(realClient.valid()) << GetLastError();

    PSECURITY_DESCRIPTOR mapped = nullptr;
    PSECURITY_DESCRIPTOR realInfo = nullptr;
    // Both lookups query the same object, once through the layer's mapping and once by its real
    // path, so equal status codes show the mapping.
    const DWORD mappedResult = GetNamedSecurityInfoW(PipePath("prefixed").c_str(), SE_KERNEL_OBJECT,
                                                     OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                                     nullptr, nullptr, &mapped);
    const DWORD realResult = ::GetNamedSecurityInfoW(RealPath("prefixed").c_str(), SE_KERNEL_OBJECT,
                                                     OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                                     nullptr, nullptr, &realInfo);
    EXPECT_EQ(mappedResult, realResult);
    LocalFree(mapped);
    LocalFree(realInfo);
}

TEST_F(PipePrefix, TheNamespaceIsFoundWhateverTheCaseOfItsName) {
    // The namespace is spelled in upper case; the prefixed real path opening it shows that the
    // layer still added the prefix.
    Handle server(CreateNamedPipeW(u"\\\\.\\PIPE\\Upper", PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 1000,
                                   nullptr));
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client(::CreateFileW(RealPath("Upper").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                0, nullptr));
    EXPECT_TRUE(client.valid()) << GetLastError();
}

TEST_F(PipePrefix, OtherPathsAndTheNamespaceItselfAreLeftAlone) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps concurrent runs from sharing the file.
    const std::wstring file =
        std::wstring(temp) + L"pellorin-prefix-" + std::to_wstring(GetCurrentProcessId());
    // The layer's calls take char16_t strings; wchar_t is 16-bit on Windows, so the same buffer is
    // reinterpreted.
    const auto* name = reinterpret_cast<const char16_t*>(file.c_str());
    Handle created(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(created.valid()) << GetLastError();
    // Closed first, because the handle was opened with share mode 0 and would block the delete
    // below.
    created.Close();
    // Windows' own call finds the file at the unchanged path, so the layer passed the non-pipe
    // path through as given.
    EXPECT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileW(file.c_str());

    PSECURITY_DESCRIPTOR mapped = nullptr;
    PSECURITY_DESCRIPTOR real = nullptr;
    // The bare namespace gets no prefix, so the layer's query must return what Windows' returns
    // for the same string.
    EXPECT_EQ(GetNamedSecurityInfoW(u"\\\\.\\pipe\\", SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                    nullptr, nullptr, nullptr, nullptr, &mapped),
              ::GetNamedSecurityInfoW(L"\\\\.\\pipe\\", SE_KERNEL_OBJECT,
                                      OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                      nullptr, &real));
    LocalFree(mapped);
    LocalFree(real);
}

TEST_F(PipePrefix, UnsetTheNamesAreWindowsOwn) {
    const std::string name = "pellorin-unprefixed-" + std::to_string(GetCurrentProcessId());
    // Pipe calls made while the variable is removed, after the fixture's setup, must use plain
    // names.
    const testsupport::ScopedEnv unset("KESTRANE_PIPE_PREFIX", std::nullopt);
    Handle server(CreateServer(name));
    ASSERT_TRUE(server.valid()) << GetLastError();
    // Opening by the bare name through Windows' own call shows the pipe got no prefix; the process
    // id keeps other runs from colliding.
    const std::wstring real = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    Handle client(
        ::CreateFileW(real.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(client.valid()) << GetLastError();
}

} // namespace
