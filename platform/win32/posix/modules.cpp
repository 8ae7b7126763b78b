// The executable's path in Windows form; the path of a loaded module comes from the loader.
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/last_error.h"
#include "platform/win32/posix/module_loading.h"
#include "platform/win32/hook_state.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unistd.h>

using namespace win32_posix;

namespace {

// A POSIX path as Windows would show it: drive C:, backslashes.
std::string WindowsForm(const std::string& posixPath) {
    std::string path = "C:" + posixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::optional<std::string> ReadExecutablePath() {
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

// A process's image stays the one it started from; it is asked for several times a run.
const std::optional<std::string>& ExecutablePath() {
    static const std::optional<std::string> path = ReadExecutablePath();
    return path;
}

} // namespace

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::optional<std::string> path;
    if (hModule == nullptr) {
        if (auto chosen = win32_hooks::ChosenModulePath()) {
            path = *chosen;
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
    return win32_hooks::CopyModulePath(path, lpFilename, nSize);
}
