#include "tests/directory/domain_controller.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace directory {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The provisioned domain, kept between runs: provisioning takes 15 s or more, a copy does not.
// Its paths are written into its configuration, so copies run in its place (a bind mount in
// this process's own mount namespace).
const std::string kTemplateRoot = "/var/tmp/pellorin-test-dc";

std::string Template() {
    return kTemplateRoot + "/" + kDomain;
}

void Run(const std::vector<std::string>& argv, std::chrono::seconds patience) {
    testsupport::ChildProcess child(argv);
    const auto status = child.Wait(patience);
    if (status != 0) {
        throw std::runtime_error(argv[0] + " failed: " + child.Stdout() + child.Stderr());
    }
}

void ProvisionOnce() {
    fs::create_directories(kTemplateRoot);
    const int lock = open((kTemplateRoot + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock " + kTemplateRoot);
    }
    const std::string done = Template() + "/.provisioned";
    if (!fs::exists(done)) {
        fs::remove_all(Template());
        Run({"/usr/bin/samba-tool", "domain", "provision", "--targetdir=" + Template(),
             "--realm=PELTEST.EXAMPLE", std::string("--domain=") + kDomain, "--server-role=dc",
             "--dns-backend=NONE", "--host-name=dc1", "--host-ip=127.0.0.1",
             "--adminpass=Test-only.Pa55w0rd"},
            300s);
        std::ofstream(done) << "provisioned\n";
    }
    close(lock);
}

} // namespace

std::string EnterPrivateNamespaces() {
    if (geteuid() != 0) {
        return "needs root: it runs its own domain controller in private namespaces";
    }
    for (const char* program :
         {"/usr/sbin/samba", "/usr/bin/samba-tool", "/usr/sbin/winbindd", "/usr/bin/wbinfo"}) {
        if (access(program, X_OK) != 0) {
            return std::string(program) +
                   " is missing (Debian's samba, samba-ad-dc, samba-ad-provision, winbind)";
        }
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make private namespaces: ") + std::strerror(errno);
    }
    fs::create_directories("/run/samba");
    if (mount("tmpfs", "/run/samba", "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot mount a private /run/samba: ") + std::strerror(errno);
    }
    // samba and the web server listen on loopback, the only interface of this network.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    ((request.ifr_flags |= IFF_UP), ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0) {
        close(s);
    }
    return up ? std::string() : "cannot bring up loopback in the private network";
}

DomainController::DomainController() {
    ProvisionOnce();
    char pattern[] = "/tmp/pellorin-dc-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    copy_ = pattern;
    log_ = copy_ + ".log";
    fs::copy(Template(), copy_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (mount(copy_.c_str(), Template().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error("cannot bind the domain's copy into place");
    }
}

DomainController::~DomainController() {
    Stop();
    umount2(Template().c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    fs::remove(log_, ignored);
}

bool DomainController::Start() {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid(); // its own group, so that its children go with it
        const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, 1);
        dup2(log, 2);
        const std::string conf = Template() + "/etc/smb.conf";
        execl("/usr/sbin/samba", "samba", "-i", "-M", "single", "-s", conf.c_str(), nullptr);
        _exit(127);
    }
    if (pid < 0) {
        return false;
    }
    group_ = pid;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(250ms)) {
        if (WinbindListsTheDomain()) {
            return true;
        }
    }
    return false;
}

void DomainController::Stop() {
    if (group_ < 0) {
        return;
    }
    kill(-group_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(group_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    kill(-group_, SIGKILL); // whatever of it is left
    waitpid(group_, nullptr, WNOHANG);
    group_ = -1;
}

bool WinbindListsTheDomain() {
    testsupport::ChildProcess wbinfo({"/usr/bin/wbinfo", "-m"});
    return wbinfo.Wait(30s) == 0 && wbinfo.Stdout().find(kDomain) != std::string::npos;
}

} // namespace directory
