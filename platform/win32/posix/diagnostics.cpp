#include "platform/win32/posix/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <pwd.h>
#include <set>
#include <unistd.h>

namespace win32_posix {

void Diagnose(const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> said;
    constexpr std::size_t kMostRemembered = 64;
    {
        std::lock_guard lock(mutex);
        if (said.size() >= kMostRemembered || !said.insert(message).second) {
            return;
        }
    }
    const std::string line = "pipes: " + message + "\n";
    // One write, so that lines of concurrent processes do not interleave.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string AccountName(uid_t uid) {
    std::string text = "uid " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        text = std::string(found->pw_name) + " (" + text + ")";
    }
    return text;
}

} // namespace win32_posix
