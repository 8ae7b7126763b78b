// The test controls of platform/win32/test_hooks.h over the real API: each steerable call
// answers as a test set it, or forwards to Windows.
#include "platform/win32/test_hooks.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

// Here the names are the real functions, not the steerable ones.
#undef GetTickCount
#undef GetModuleFileNameA
#undef CreateNamedPipeW

namespace {

std::atomic<bool> g_fakeTicks{false};
std::atomic<DWORD> g_ticks{0};

std::mutex g_pathMutex;
bool g_pathOverridden = false;
std::optional<std::string> g_pathOverride;

std::mutex g_failMutex;
DWORD g_failError = ERROR_SUCCESS;
int g_failCount = 0;

} // namespace

namespace win32_windows {

DWORD GetTickCount() {
    return g_fakeTicks.load() ? g_ticks.load() : ::GetTickCount();
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::optional<std::string> path;
    {
        std::lock_guard lock(g_pathMutex);
        if (hModule != nullptr || !g_pathOverridden) {
            return ::GetModuleFileNameA(hModule, lpFilename, nSize);
        }
        path = g_pathOverride;
    }
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path->size() >= nSize) {
        // As Windows does: cut to fit, NUL-terminated, the buffer's size and the error.
        std::memcpy(lpFilename, path->data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path->c_str(), path->size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path->size());
}

HANDLE CreateNamedPipeW(LPCWSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                        DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    {
        std::lock_guard lock(g_failMutex);
        if (g_failCount > 0) {
            --g_failCount;
            SetLastError(g_failError);
            return INVALID_HANDLE_VALUE;
        }
    }
    return ::CreateNamedPipeW(lpName, dwOpenMode, dwPipeMode, nMaxInstances, nOutBufferSize,
                              nInBufferSize, nDefaultTimeOut, lpSecurityAttributes);
}

} // namespace win32_windows

namespace win32_test {

void SetTickCount(DWORD ticks) {
    g_ticks = ticks;
    g_fakeTicks = true;
}

void AdvanceTickCount(DWORD milliseconds) {
    if (!g_fakeTicks.load()) {
        SetTickCount(::GetTickCount());
    }
    g_ticks += milliseconds; // unsigned: wraps at 2^32 like the real count
}

void UseRealTickCount() {
    g_fakeTicks = false;
}

void SetModuleFileName(const char* windowsPath) {
    std::lock_guard lock(g_pathMutex);
    g_pathOverridden = true;
    g_pathOverride = windowsPath ? std::optional<std::string>(windowsPath) : std::nullopt;
}

void UseRealModuleFileName() {
    std::lock_guard lock(g_pathMutex);
    g_pathOverridden = false;
    g_pathOverride.reset();
}

void FailCreateNamedPipe(DWORD error, int times) {
    std::lock_guard lock(g_failMutex);
    g_failError = error;
    g_failCount = times;
}

// Windows' pipes are no sockets: there are no diagnostics to turn off.
void DisableSocketDiagnostics(bool) {}

} // namespace win32_test
