#include "platform/win32/hook_state.h"

#include "platform/win32/test_hooks.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::atomic<bool> g_fakeTicks{false};
std::atomic<DWORD> g_ticks{0};

std::mutex g_pathMutex;
std::optional<std::optional<std::string>> g_chosenPath;

} // namespace

namespace win32_hooks {

std::optional<DWORD> FakeTickCount() {
    return g_fakeTicks.load() ? std::optional<DWORD>(g_ticks.load()) : std::nullopt;
}

std::optional<std::optional<std::string>> ChosenModulePath() {
    std::lock_guard lock(g_pathMutex);
    return g_chosenPath;
}

DWORD CopyModulePath(const std::optional<std::string>& path, LPSTR lpFilename, DWORD nSize) {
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

} // namespace win32_hooks

namespace win32_test {

void SetTickCount(DWORD ticks) {
    g_ticks = ticks;
    g_fakeTicks = true;
}

void AdvanceTickCount(DWORD milliseconds) {
    if (!g_fakeTicks.load()) {
        SetTickCount(GetTickCount());
    }
    g_ticks += milliseconds; // unsigned: wraps at 2^32 like the real count
}

void UseRealTickCount() {
    g_fakeTicks = false;
}

void SetModuleFileName(const char* windowsPath) {
    std::lock_guard lock(g_pathMutex);
    g_chosenPath = windowsPath != nullptr ? std::optional<std::string>(windowsPath) : std::nullopt;
}

void UseRealModuleFileName() {
    std::lock_guard lock(g_pathMutex);
    g_chosenPath.reset();
}

} // namespace win32_test
