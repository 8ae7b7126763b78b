// A private endpoint directory for a whole benchmark run, made at first use and removed
// at exit, so that no run meets another's pipes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace win32bench {

class BenchDir {
public:
    BenchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellorin-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        m_path = pattern;
        setenv("KESTRANE_PIPE_DIR", m_path.c_str(), 1);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline BenchDir& Dir() {
    static BenchDir dir;
    return dir;
}

} // namespace win32bench
