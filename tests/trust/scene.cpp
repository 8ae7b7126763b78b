#include "tests/trust/scene.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/posix/pipe_namespace.h"

namespace trust {

using namespace std::chrono_literals;

Scene::Scene(const ThrowawayAccounts& accounts, mode_t mode) : accounts_(accounts) {
    std::string pattern = "/tmp/pellorin-trust-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    base_ = pattern;
    pipes_ = base_ + "/pipes";
    const Account& service = accounts["svc"];
    if (::chmod(base_.c_str(), 0755) != 0 || ::mkdir(pipes_.c_str(), 0700) != 0 ||
        ::chown(pipes_.c_str(), service.uid, accounts.Group()) != 0 ||
        ::chmod(pipes_.c_str(), mode) != 0 || ::mkdir((base_ + "/files").c_str(), 0700) != 0 ||
        ::chmod((base_ + "/files").c_str(), 0777) != 0) {
        throw std::runtime_error("could not lay out " + base_);
    }
}

void Scene::UseOpenLayout() {
    if (::chown(pipes_.c_str(), 0, 0) != 0 || ::chmod(pipes_.c_str(), 01777) != 0) {
        throw std::runtime_error("could not open " + pipes_);
    }
    environment_.push_back("KESTRANE_SERVICE_SID=S-1-22-1-" + std::to_string(accounts_["svc"].uid));
}

Scene::~Scene() {
    StopServices();
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
}

std::unique_ptr<testsupport::ChildProcess> Scene::Start(const std::string& role,
                                                        std::vector<std::string> argv) const {
    return std::make_unique<testsupport::ChildProcess>(accounts_.As(role, std::move(argv)),
                                                       Environment());
}

std::vector<std::string> Scene::Environment() const {
    std::vector<std::string> env = environment_;
    env.push_back("KESTRANE_PIPE_DIR=" + pipes_);
    return e2e::CgiEnvironment(env);
}

// A service as its unit starts it: under its account, with the scene's umask and the unit's
// priority.
std::unique_ptr<testsupport::ChildProcess> Scene::StartService(std::vector<std::string> argv,
                                                               int nice) const {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(serviceUmask_));
    std::vector<std::string> shell = {"/bin/sh", "-c",
                                      std::string("umask ") + mask + " && exec nice -n " +
                                          std::to_string(nice) + " \"$@\"",
                                      "sh"};
    argv = accounts_.As("svc", std::move(argv));
    shell.insert(shell.end(), argv.begin(), argv.end());
    return std::make_unique<testsupport::ChildProcess>(shell, Environment());
}

bool Scene::StartLogServer(std::vector<std::string> args) {
    args.insert(args.begin(), {e2e::BinPath("logserver"), "--out", base_ + "/files/traces.jsonl"});
    logserver_ = StartService(args, -10); // Nice=-10, as its unit
    const auto line = logserver_->ReadLine(10s);
    return line && line->starts_with("listening");
}

bool Scene::StartCmdHandler(std::vector<std::string> args) {
    cmdhandler_ = StartService(e2e::CmdHandlerCommand(std::move(args)), 0);
    const auto line = cmdhandler_->ReadLine(10s);
    return line && line->starts_with("listening");
}

void Scene::StopServices() {
    for (auto* service : {&cmdhandler_, &logserver_}) {
        if (*service) {
            (*service)->Signal(SIGTERM);
            (*service)->Wait(5s);
            if (service == &logserver_) {
                logServerSaid_ = (*service)->Stderr();
            }
            service->reset();
        }
    }
}

e2e::RunResult Scene::RunPellorin() const {
    const auto start = std::chrono::steady_clock::now();
    const auto run = StartPellorin();
    const auto exitCode = run->Wait(60s);
    return {exitCode.value_or(-1), run->Stdout(),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)};
}

std::unique_ptr<testsupport::ChildProcess> Scene::StartPellorin() const {
    return Start("web", {e2e::BinPath("Pellorin")});
}

std::unique_ptr<testsupport::ChildProcess> Scene::Attack(std::vector<std::string> args) const {
    return AttackAs("attacker", std::move(args));
}

std::unique_ptr<testsupport::ChildProcess> Scene::AttackAs(const std::string& role,
                                                           std::vector<std::string> args) const {
    args.insert(args.begin(), TRUST_ATTACKER);
    return Start(role, std::move(args));
}

std::vector<std::string> Scene::LogLines() const {
    return e2e::FileLines(base_ + "/files/traces.jsonl");
}

std::vector<std::string> Scene::Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(pipes_, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string Scene::Key(const std::u16string& pipeName) {
    win32_posix::PipeName name;
    const std::u16string path = u"\\\\.\\pipe\\" + pipeName;
    win32_posix::ParsePipePath(path.c_str(), name);
    return name.key;
}

} // namespace trust
