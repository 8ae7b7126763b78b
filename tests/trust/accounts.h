// Throwaway local accounts for tests that play several users against each other: made with
// useradd when the tests run as root (as CI does), removed again afterwards.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace trust {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

class ThrowawayAccounts {
public:
    // Empty when accounts can be made here, else why not.
    static std::string WhyNot();

    // One account per role, plus one group that only the roles in `groupMembers` join.
    ThrowawayAccounts(const std::vector<std::string>& roles,
                      const std::vector<std::string>& groupMembers);
    ~ThrowawayAccounts();
    ThrowawayAccounts(const ThrowawayAccounts&) = delete;
    ThrowawayAccounts& operator=(const ThrowawayAccounts&) = delete;

    const Account& operator[](const std::string& role) const { return accounts_.at(role); }
    gid_t Group() const { return groupGid_; }

    // argv run under `role`'s account (setpriv), with the shared group when the role has it.
    std::vector<std::string> As(const std::string& role, std::vector<std::string> argv) const;

private:
    std::map<std::string, Account> accounts_;
    std::vector<std::string> groupMembers_;
    std::string groupName_;
    gid_t groupGid_ = 0;
};

} // namespace trust
