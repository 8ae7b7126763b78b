// The test controls of platform/win32/test_hooks.h over the real API: each steerable call
// answers as a test set it, or forwards to Windows.
#include "platform/win32/hook_state.h"
#include "platform/win32/test_hooks.h"

#include <mutex>
#include <optional>
#include <string>

// Here the names are the real functions, not the steerable ones.
#undef GetTickCount
#undef GetModuleFileNameA
#undef CreateNamedPipeW

namespace {

std::mutex g_failMutex;
DWORD g_failError = ERROR_SUCCESS;
int g_failCount = 0;

} // namespace

namespace win32_windows {

DWORD GetTickCount() {
    const auto fake = win32_hooks::FakeTickCount();
    return fake ? *fake : ::GetTickCount();
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    const auto chosen = win32_hooks::ChosenModulePath();
    if (hModule != nullptr || !chosen) {
        return ::GetModuleFileNameA(hModule, lpFilename, nSize);
    }
    return win32_hooks::CopyModulePath(*chosen, lpFilename, nSize);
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
    std::wstring name;
    return ::CreateNamedPipeW(PipeNameInNamespace(lpName, name), dwOpenMode, dwPipeMode,
                              nMaxInstances, nOutBufferSize, nInBufferSize, nDefaultTimeOut,
                              lpSecurityAttributes);
}

} // namespace win32_windows

namespace win32_test {

void FailCreateNamedPipe(DWORD error, int times) {
    std::lock_guard lock(g_failMutex);
    g_failError = error;
    g_failCount = times;
}

// Windows' pipes are no sockets: there are no diagnostics to turn off.
void DisableSocketDiagnostics(bool) {}

} // namespace win32_test
