// Named pipes: not yet available; every call fails with ERROR_NOT_SUPPORTED.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/test_hooks.h"

using namespace win32_posix;

HANDLE CreateNamedPipeW(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
}
BOOL ConnectNamedPipe(HANDLE, LPOVERLAPPED) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL DisconnectNamedPipe(HANDLE) {
    return Fail(ERROR_NOT_SUPPORTED);
}
HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
}
BOOL WaitNamedPipeW(LPCWSTR, DWORD) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL SetNamedPipeHandleState(HANDLE, LPDWORD, LPDWORD, LPDWORD) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED, LPDWORD, BOOL) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL CancelIo(HANDLE) {
    return Fail(ERROR_NOT_SUPPORTED);
}
BOOL CancelIoEx(HANDLE, LPOVERLAPPED) {
    return Fail(ERROR_NOT_SUPPORTED);
}

namespace win32_test {
void FailCreateNamedPipe(DWORD, int) {}
} // namespace win32_test
