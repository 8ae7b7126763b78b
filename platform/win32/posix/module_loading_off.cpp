// Module loading left out, for a statically linked program: glibc's dlopen there needs the
// very shared libraries static linking avoids. No module is ever loaded, so no handle is
// ever a module.
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/module_loading.h"

using namespace win32_posix;

std::optional<std::string> win32_posix::LoadedModulePath(HMODULE) {
    return std::nullopt;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    SetLastError(lpLibFileName == nullptr || *lpLibFileName == '\0' ? ERROR_INVALID_PARAMETER
                                                                    : ERROR_NOT_SUPPORTED);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE, LPCSTR) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL FreeLibrary(HMODULE) {
    return Fail(ERROR_INVALID_HANDLE);
}
