// On Windows the pipe namespace is one for the machine: a test's pipes are kept apart by
// a name prefix of their own instead of an endpoint directory. The platform layer puts the
// prefix of KESTRANE_PIPE_PREFIX before every pipe name, the system's fixed ones included.
#include "tests/support/pipe_dir.h"

#include <windows.h>

#include <atomic>

namespace testsupport {

namespace {

constexpr const char* kVariable = "KESTRANE_PIPE_PREFIX";
std::atomic<unsigned> g_next{0};

} // namespace

std::u16string PipePath(const std::string& name) {
    std::u16string path = u"\\\\.\\pipe\\";
    for (const char c : name) {
        path.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return path;
}

ScopedPipeDir::ScopedPipeDir()
    : path_("pellorin-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + "-" + std::to_string(g_next++) + "-") {
    variable_.emplace(kVariable, path_);
}

ScopedPipeDir::~ScopedPipeDir() = default;

std::string ScopedPipeDir::EnvEntry() const {
    return std::string(kVariable) + "=" + path_;
}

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
