// The executable's path in Windows form; the path of a loaded module comes from the loader.
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/module_loading.h"
#include "platform/win32/test_hooks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

using namespace win32_posix;

namespace {

std::mutex g_pathMutex;
bool g_pathOverridden = false;
std::optional<std::string> g_pathOverride;

// A POSIX path as Windows would show it: drive C:, backslashes.
std::string WindowsForm(const std::string& posixPath) {
    std::string path = "C:" + posixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::optional<std::string> ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::optional<std::string> path;
    if (hModule == nullptr) {
        std::lock_guard lock(g_pathMutex);
        if (g_pathOverridden) {
            path = g_pathOverride;
        } else if (auto exe = ExecutablePath()) {
            path = WindowsForm(*exe);
        }
    } else {
        const std::optional<std::string> loaded = LoadedModulePath(hModule);
        if (!loaded) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        if (!loaded->empty()) {
            path = WindowsForm(*loaded);
        } else if (auto exe = ExecutablePath()) {
            path = WindowsForm(*exe);
        }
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
        // Cut to fit, still NUL-terminated; the full size and the error tell the caller.
        std::memcpy(lpFilename, path->data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path->c_str(), path->size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path->size());
}

namespace win32_test {

void SetModuleFileName(const char* windowsPath) {
    std::lock_guard lock(g_pathMutex);
    g_pathOverridden = true;
    g_pathOverride =
        windowsPath != nullptr ? std::optional<std::string>(windowsPath) : std::nullopt;
}

void UseRealModuleFileName() {
    std::lock_guard lock(g_pathMutex);
    g_pathOverridden = false;
    g_pathOverride.reset();
}

} // namespace win32_test
