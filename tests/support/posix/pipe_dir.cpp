#include "tests/support/pipe_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {
constexpr const char* kVariable = "KESTRANE_PIPE_DIR";
}

ScopedPipeDir::ScopedPipeDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pellorin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    variable_.emplace(kVariable, path_);
}

ScopedPipeDir::~ScopedPipeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScopedPipeDir::EnvEntry() const {
    return std::string(kVariable) + "=" + path_;
}

std::u16string PipePath(const std::string& name) {
    std::u16string path = u"\\\\.\\pipe\\";
    for (const char c : name) {
        path.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return path;
}

std::vector<std::string> ScopedPipeDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace testsupport
