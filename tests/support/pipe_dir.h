// A fresh directory of pipe endpoints for one test: KESTRANE_PIPE_DIR points at it while
// the object lives, so tests never see each other's pipes.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class ScopedPipeDir {
public:
    ScopedPipeDir();
    ~ScopedPipeDir(); // restores the variable and removes the directory
    ScopedPipeDir(const ScopedPipeDir&) = delete;
    ScopedPipeDir& operator=(const ScopedPipeDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string EnvEntry() const { return "KESTRANE_PIPE_DIR=" + path_; }
    // Names of the entries the directory holds now.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
    std::string saved_;
    bool hadSaved_ = false;
};

} // namespace testsupport
