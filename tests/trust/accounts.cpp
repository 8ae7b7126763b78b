#include "tests/trust/accounts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace trust {

namespace {

int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

std::string ThrowawayAccounts::WhyNot() {
    if (::geteuid() != 0) {
        return "needs root to create throwaway accounts (CI runs as root)";
    }
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/groupadd",
                             "/usr/bin/setpriv"}) {
        if (!std::filesystem::exists(tool)) {
            return std::string("needs ") + tool;
        }
    }
    return {};
}

ThrowawayAccounts::ThrowawayAccounts(const std::vector<std::string>& roles,
                                     const std::vector<std::string>& groupMembers)
    : groupMembers_(groupMembers) {
    const std::string suffix = std::to_string(::getpid());
    groupName_ = "pltg" + suffix;
    Run("/usr/sbin/groupdel " + groupName_);
    if (Run("/usr/sbin/groupadd " + groupName_) != 0) {
        throw std::runtime_error("groupadd failed");
    }
    groupGid_ = ::getgrnam(groupName_.c_str())->gr_gid;
    for (const std::string& role : roles) {
        Account account;
        account.name = "plt" + role + suffix;
        Run("/usr/sbin/userdel " + account.name);
        if (Run("/usr/sbin/useradd --system --no-create-home --shell /usr/sbin/nologin " +
                account.name) != 0) {
            throw std::runtime_error("useradd failed for " + account.name);
        }
        const passwd* pw = ::getpwnam(account.name.c_str());
        if (pw == nullptr) {
            throw std::runtime_error("no passwd entry for " + account.name);
        }
        account.uid = pw->pw_uid;
        account.gid = pw->pw_gid;
        accounts_[role] = account;
    }
}

ThrowawayAccounts::~ThrowawayAccounts() {
    for (const auto& [role, account] : accounts_) {
        // Their processes are the tests' children and gone by now; anything left is killed.
        Run("/usr/bin/pkill -KILL -u " + account.name);
        Run("/usr/sbin/userdel " + account.name);
    }
    Run("/usr/sbin/groupdel " + groupName_);
}

std::vector<std::string> ThrowawayAccounts::As(const std::string& role,
                                               std::vector<std::string> argv) const {
    const Account& account = accounts_.at(role);
    const bool member =
        std::find(groupMembers_.begin(), groupMembers_.end(), role) != groupMembers_.end();
    std::vector<std::string> prefix = {"/usr/bin/setpriv",
                                       "--reuid=" + std::to_string(account.uid),
                                       "--regid=" + std::to_string(account.gid)};
    prefix.push_back(member ? "--groups=" + std::to_string(groupGid_) : "--clear-groups");
    prefix.push_back("--");
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    return argv;
}

} // namespace trust
