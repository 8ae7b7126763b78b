// Shared pieces of the pipe cases: a fresh endpoint directory per case that must be empty
// again at the end, owned handles, and peers started from this binary.
#pragma once

#include "platform/win32/win32.h"
#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace win32test {

using testsupport::PipePath;

// Closes its handle when it goes; null and INVALID_HANDLE_VALUE count as none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_h(h) {}
    Handle(Handle&& o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    Handle& operator=(Handle&& o) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Close();

private:
    HANDLE m_h = nullptr;
};

struct ServerOptions {
    DWORD openMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED;
    DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
    DWORD maxInstances = 1;
    bool openToEveryone = false;
};

HANDLE CreateServer(const std::string& name, const ServerOptions& options = {});
HANDLE OpenClient(const std::string& name, DWORD flags = 0);
BOOL WriteText(HANDLE client, const std::string& text);

// An event for OVERLAPPED blocks, manual reset.
Handle NewEvent(bool signalled = false);
bool IsSignalled(HANDLE h);

class PipeTest : public ::testing::Test {
protected:
    void TearDown() override;

    // A peer process with this case's endpoint directory.
    std::unique_ptr<testsupport::ChildProcess> StartPeer(std::vector<std::string> args);
    // Starts a peer and waits for its "ready" line.
    std::unique_ptr<testsupport::ChildProcess> StartReadyPeer(std::vector<std::string> args);
    // Asks a holding peer to stop and waits for it; true on a clean exit.
    static bool StopPeer(testsupport::ChildProcess& peer);

    std::vector<std::string> Entries() const { return m_dir.Entries(); }
    const std::string& Dir() const { return m_dir.Path(); }

private:
    testsupport::ScopedPipeDir m_dir;
};

} // namespace win32test
