#include "tests/win32/pipe_fixture.h"

#include <csignal>
#include <gmock/gmock.h>

namespace win32test {

Handle& Handle::operator=(Handle&& o) noexcept {
    if (this != &o) {
        Close();
        m_h = o.m_h;
        o.m_h = nullptr;
    }
    return *this;
}

void Handle::Close() {
    if (valid()) {
        CloseHandle(m_h);
    }
    m_h = nullptr;
}

HANDLE CreateServer(const std::string& name, const ServerOptions& options) {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    if (options.openToEveryone) {
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    }
    return CreateNamedPipeW(PipePath(name).c_str(), options.openMode, options.pipeMode,
                            options.maxInstances, 1024, 1024, 1000,
                            options.openToEveryone ? &sa : nullptr);
}

HANDLE OpenClient(const std::string& name, DWORD flags) {
    return CreateFileW(PipePath(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

BOOL WriteText(HANDLE client, const std::string& text) {
    DWORD written = 0;
    const BOOL ok =
        WriteFile(client, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return ok && written == text.size() ? TRUE : FALSE;
}

Handle NewEvent(bool signalled) {
    return Handle(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

bool IsSignalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

void PipeTest::TearDown() {
    // Every case closes what it made: nothing may be left behind for the next user.
    EXPECT_THAT(m_dir.Entries(), ::testing::IsEmpty());
}

std::unique_ptr<testsupport::ChildProcess> PipeTest::StartPeer(std::vector<std::string> args) {
    args.insert(args.begin(), {testsupport::SelfPath(), "--peer"});
    return std::make_unique<testsupport::ChildProcess>(std::move(args),
                                                       std::vector{m_dir.EnvEntry()});
}

std::unique_ptr<testsupport::ChildProcess> PipeTest::StartReadyPeer(std::vector<std::string> args) {
    auto peer = StartPeer(std::move(args));
    const auto line = peer->ReadLine(std::chrono::seconds(10));
    EXPECT_EQ(line.value_or("<none>"), "ready\n") << peer->Stdout() << peer->Stderr();
    return peer;
}

bool PipeTest::StopPeer(testsupport::ChildProcess& peer) {
    peer.Signal(SIGTERM);
    return peer.Wait(std::chrono::seconds(10)) == 0;
}

} // namespace win32test
