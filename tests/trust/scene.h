// The stage of a trust test: a root-prepared endpoint directory owned by the services'
// account, the real services running under that account, Pellorin under the web server's,
// and an attacker under a third.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/e2e/services.h"
#include "tests/support/child_process.h"
#include "tests/trust/accounts.h"

namespace trust {

class Scene {
public:
    // The endpoint directory <base>/pipes, owned by the service account and the accounts'
    // group, with `mode`; <base> is root's and open to nobody's writes, as /run is.
    Scene(const ThrowawayAccounts& accounts, mode_t mode);
    ~Scene(); // stops every process it started and removes the directories
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& Base() const { return base_; }
    // The umask the services start with (systemd's default is 022).
    void SetServiceUmask(mode_t mask) { serviceUmask_ = mask; }
    const std::string& Pipes() const { return pipes_; }
    // The open layout: the endpoint directory is root's (sticky, open to all), and the web
    // server names the services' account in KESTRANE_SERVICE_SID.
    void UseOpenLayout();
    // Points the scene at another endpoint directory.
    void UsePipes(const std::string& path) { pipes_ = path; }

    // Starts a service as the service account; false (with its error output) when it did
    // not say it listens.
    bool StartLogServer(std::vector<std::string> args = {});
    bool StartCmdHandler(std::vector<std::string> args = {});
    testsupport::ChildProcess& CmdHandler() { return *cmdhandler_; }
    void StopServices();
    // What the log server said on standard error, once StopServices stopped it.
    const std::string& LogServerSaid() const { return logServerSaid_; }

    e2e::RunResult RunPellorin() const;
    std::unique_ptr<testsupport::ChildProcess> StartPellorin() const;
    std::unique_ptr<testsupport::ChildProcess> Attack(std::vector<std::string> args) const;
    // Any program under a role's account, in the scene's environment.
    std::unique_ptr<testsupport::ChildProcess> StartAs(const std::string& role,
                                                       std::vector<std::string> argv) const {
        return Start(role, std::move(argv));
    }
    // The attacker's program run under another role's account (the web server's, say).
    std::unique_ptr<testsupport::ChildProcess> AttackAs(const std::string& role,
                                                        std::vector<std::string> args) const;

    std::vector<std::string> LogLines() const;
    std::vector<std::string> Entries() const;
    // The stem of the endpoint files of a pipe name, as anybody can work it out.
    static std::string Key(const std::u16string& pipeName);

private:
    std::unique_ptr<testsupport::ChildProcess> Start(const std::string& role,
                                                     std::vector<std::string> argv) const;
    std::vector<std::string> Environment() const;
    std::unique_ptr<testsupport::ChildProcess> StartService(std::vector<std::string> argv,
                                                            int nice) const;

    const ThrowawayAccounts& accounts_;
    std::string base_;
    std::string pipes_;
    mode_t serviceUmask_ = 022;
    std::vector<std::string> environment_; // the runs' and services' environment
    std::unique_ptr<testsupport::ChildProcess> logserver_;
    std::unique_ptr<testsupport::ChildProcess> cmdhandler_;
    std::string logServerSaid_;
};

// The services' well-known pipe names.
inline constexpr char16_t kCommandPipe[] = u"Kestrane VOLK Command Handler Manager";
inline constexpr char16_t kLogPipe[] = u"Log_ServerNamePipe";

} // namespace trust
