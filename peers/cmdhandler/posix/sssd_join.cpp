#include "peers/cmdhandler/posix/sssd_join.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace cmdhandler {

namespace {

constexpr const char* kSssdConf = "/etc/sssd/sssd.conf";

std::string WithoutSpaces(const std::string& line) {
    std::string out;
    std::copy_if(line.begin(), line.end(), std::back_inserter(out),
                 [](char c) { return std::isspace(static_cast<unsigned char>(c)) == 0; });
    return out;
}

// An "ad" provider in sssd.conf: realmd writes id_provider = ad; some hosts only name it
// for authentication or access.
std::string AdProviderLine() {
    std::ifstream conf(kSssdConf);
    std::string line;
    while (std::getline(conf, line)) {
        const std::string bare = WithoutSpaces(line);
        const auto equals = bare.find('=');
        if (equals == std::string::npos || bare[0] == '#' || bare[0] == ';') {
            continue;
        }
        const std::string key = bare.substr(0, equals);
        if (key.size() > 9 && key.ends_with("_provider") && bare.substr(equals + 1) == "ad") {
            return key + " = ad";
        }
    }
    return {};
}

// sssd.conf is readable by root only; a service of another account still sees sssd run.
bool SssdRuns() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            })) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (std::getline(comm, command) && command == "sssd") {
            return true;
        }
    }
    return false;
}

} // namespace

std::string SssdJoinEvidence() {
    if (const std::string line = AdProviderLine(); !line.empty()) {
        return std::string(kSssdConf) + " has " + line;
    }
    if (SssdRuns()) {
        return "sssd runs";
    }
    return {};
}

} // namespace cmdhandler
