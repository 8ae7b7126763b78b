#include "platform/win32/posix/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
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
    // The account database read as a file: a statically linked program has no name service
    // to ask, and a name is only a courtesy here.
    std::FILE* passwd = std::fopen("/etc/passwd", "re");
    if (passwd == nullptr) {
        return text;
    }
    char line[512];
    while (std::fgets(line, sizeof line, passwd) != nullptr) {
        // name:password:uid:...
        const char* firstColon = std::strchr(line, ':');
        const char* secondColon = firstColon != nullptr ? std::strchr(firstColon + 1, ':') : nullptr;
        if (secondColon == nullptr) {
            continue;
        }
        char* end = nullptr;
        const unsigned long found = std::strtoul(secondColon + 1, &end, 10);
        if (end != secondColon + 1 && *end == ':' && found == uid) {
            text = std::string(static_cast<const char*>(line), firstColon) + " (" + text + ")";
            break;
        }
    }
    std::fclose(passwd);
    return text;
}

} // namespace win32_posix
