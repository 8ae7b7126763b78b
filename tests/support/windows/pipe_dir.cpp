// On Windows the pipe namespace is one for the machine: a test's pipes are kept apart by
// a name prefix of their own instead of an endpoint directory.
#include "tests/support/pipe_dir.h"

#include <windows.h>

#include <atomic>

namespace testsupport {

namespace {
std::atomic<unsigned> g_next{0};
}

ScopedPipeDir::ScopedPipeDir()
    : path_("pellorin-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + "-" + std::to_string(g_next++) + "-") {}

ScopedPipeDir::~ScopedPipeDir() = default;

std::vector<std::string> ScopedPipeDir::Entries() const {
    // Pipes still alive under this prefix, as Windows lists the namespace.
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("\\\\.\\pipe\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string name = found.cFileName;
        if (name.compare(0, path_.size(), path_) == 0) {
            names.push_back(name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

} // namespace testsupport
