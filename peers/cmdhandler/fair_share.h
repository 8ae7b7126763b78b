// Who may take one more of the service's answer slots. Every genuine caller is one run of
// the CGI program: one process of the web server's account, one command at a time. So a
// process holds one answer at a time, and an account at most three quarters of the slots
// while it is alone and half of them while another account holds any: a stranger's flood
// always leaves room for the web server's runs.
#pragma once

#include <map>
#include <string>

#include "pipe/pipe_Account.h"
#include "platform/win32/win32.h"

namespace cmdhandler {

class FairShare {
public:
    explicit FairShare(int slots) : slots_(slots) {}

    // Takes a slot for the sender and returns nullptr, or returns why not.
    const char* Take(DWORD pid, const PipeAccount& account);
    void Give(DWORD pid, const PipeAccount& account);

    int Held() const { return held_; }

private:
    static std::string KeyOf(const PipeAccount& account);

    int slots_;
    int held_ = 0;
    std::map<std::string, int> accounts_; // only accounts holding answers
    std::map<DWORD, int> processes_;
};

} // namespace cmdhandler
