#include "tests/e2e/services.h"

#include "pipe/pipe_Account.h"
#include "tests/support/service_account.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

using namespace std::chrono_literals;

std::string BinPath(const std::string& name) {
    return std::string(PELLORIN_BIN_DIR) + "/" + name + PELLORIN_EXE_SUFFIX;
}

bool ServicesOfThisAccountAreTrusted() {
    testsupport::TrustThisAccountsServices(PIPE_SERVICE_SID_VARIABLE);
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    HANDLE token = nullptr;
    const bool opened = process != nullptr && OpenProcessToken(process, TOKEN_QUERY, &token);
    if (process != nullptr) {
        CloseHandle(process);
    }
    if (!opened) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    PipeAccount me;
    me.known =
        size != 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size) &&
        CopySid(sizeof me.sid, me.sid, reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid);
    CloseHandle(token);
    return pipe_IsServiceAccount(me);
}

std::vector<std::string> CgiEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {
        "GATEWAY_INTERFACE=CGI/1.1",     "REQUEST_METHOD=GET",    "QUERY_STRING=",
        "SERVER_PROTOCOL=HTTP/1.1",      "SERVER_NAME=127.0.0.1", "SERVER_PORT=80",
        "SCRIPT_NAME=/cgi-bin/Pellorin", "REMOTE_ADDR=127.0.0.1",
    };
    for (const std::string& e : extra) {
        const std::string name = e.substr(0, e.find('='));
        std::erase_if(env, [&](const std::string& d) { return d.substr(0, d.find('=')) == name; });
        env.push_back(e);
    }
    return env;
}

Services::Services() {
    std::random_device random;
    for (int attempt = 0; files_.empty(); ++attempt) {
        const auto path =
            std::filesystem::temp_directory_path() / ("pellorin-e2e-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) {
            files_ = path.string();
        } else if (attempt == 100) {
            throw std::runtime_error("no fresh directory for the run's files");
        }
    }
}

Services::~Services() {
    cmdhandler_.reset();
    logserver_.reset();
    std::error_code ec;
    std::filesystem::remove_all(files_, ec);
}

std::string Services::WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = files_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void Services::StartLogServer() {
    logserver_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{BinPath("logserver"), "--out", files_ + "/traces.jsonl"});
    const auto line = logserver_->ReadLine(10s);
    ASSERT_TRUE(line && line->starts_with("listening")) << logserver_->Stderr();
}

std::vector<std::string> CmdHandlerCommand(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--source") == args.end() &&
        std::find(args.begin(), args.end(), "--domains") == args.end()) {
        args.insert(args.begin(), {"--source", "sample"});
    }
    args.insert(args.begin(), BinPath("cmdhandler"));
    return args;
}

void Services::StartCmdHandler(std::vector<std::string> args,
                               const std::vector<std::string>& prefix) {
    std::vector<std::string> argv = prefix;
    const std::vector<std::string> command = CmdHandlerCommand(std::move(args));
    argv.insert(argv.end(), command.begin(), command.end());
    cmdhandler_ = std::make_unique<testsupport::ChildProcess>(std::move(argv));
    const auto line = cmdhandler_->ReadLine(10s);
    ASSERT_TRUE(line && line->starts_with("listening")) << cmdhandler_->Stderr();
}

void Services::StopCmdHandler() {
    cmdhandler_->Signal(SIGTERM);
    EXPECT_EQ(cmdhandler_->Wait(10s), 0) << cmdhandler_->Stderr();
}

std::unique_ptr<testsupport::ChildProcess> Services::StartPellorin() const {
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{BinPath("Pellorin")}, CgiEnvironment());
}

RunResult Services::RunPellorin(const std::vector<std::string>& extraEnv) const {
    const auto start = std::chrono::steady_clock::now();
    testsupport::ChildProcess run({BinPath("Pellorin")}, CgiEnvironment(extraEnv));
    const auto exitCode = run.Wait(60s);
    return {exitCode.value_or(-1), run.Stdout(),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)};
}

std::vector<std::string> Services::LogLines() const {
    return FileLines(files_ + "/traces.jsonl");
}

std::string Utf16Le(const std::u16string& text) {
    std::string bytes;
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

} // namespace e2e
