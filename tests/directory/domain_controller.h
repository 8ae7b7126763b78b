// A Samba Active Directory domain controller of the test's own, and the private namespaces it
// runs in: winbind's socket has a fixed place (/run/samba/winbindd), so the test mounts its
// own /run/samba and uses a network of its own, and nothing of the host's Samba is touched.
#pragma once

#include <string>
#include <sys/types.h>

namespace directory {

inline constexpr const char* kDomain = "PELTEST";

// Moves this process into mount and network namespaces of its own, with loopback up and an
// empty /run/samba. Call before any thread starts. Empty when done, else why it cannot be.
std::string EnterPrivateNamespaces();

class DomainController {
public:
    DomainController();  // provisions the domain once per machine and takes a fresh copy
    ~DomainController(); // stops samba and everything it started
    DomainController(const DomainController&) = delete;
    DomainController& operator=(const DomainController&) = delete;

    // Starts samba and returns once winbind lists the domain; false after the time-out.
    bool Start();
    void Stop();
    const std::string& Log() const { return log_; }

private:
    std::string copy_;
    std::string log_;
    pid_t group_ = -1; // samba's process group
};

// Whether the winbind behind this process's /run/samba lists the test's domain (`wbinfo -m`).
bool WinbindListsTheDomain();

} // namespace directory
