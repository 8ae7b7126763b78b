// A private pipe namespace for one test, so tests never see each other's pipes: a fresh
// directory of endpoints that KESTRANE_PIPE_DIR points at while the object lives; on
// Windows, whose namespace is the machine's, a name prefix of its own that the platform layer
// puts in front of every pipe name (KESTRANE_PIPE_PREFIX, passed on to peers).
#pragma once

#include "tests/support/scoped_env.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// "\\.\pipe\" and `name` (ASCII).
std::u16string PipePath(const std::string& name);

class ScopedPipeDir {
public:
    ScopedPipeDir();
    ~ScopedPipeDir(); // restores the variable and removes the directory
    ScopedPipeDir(const ScopedPipeDir&) = delete;
    ScopedPipeDir& operator=(const ScopedPipeDir&) = delete;

    const std::string& Path() const { return path_; }
    // The variable a peer process needs to share this namespace, as "NAME=value".
    std::string EnvEntry() const;
    // Names of the entries the directory holds now.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
    std::optional<ScopedEnv> variable_; // points the namespace's variable at path_
};

} // namespace testsupport
