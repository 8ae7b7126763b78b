// The program's surroundings for end-to-end tests: a real log server and command-handler
// service as child processes, and runs of the real Pellorin executable with a CGI environment.
#pragma once

#include "tests/support/file_lines.h"

#include "tests/support/expected_response.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

namespace e2e {

std::string BinPath(const std::string& name);

// The command line of a command-handler service with `args`: it answers with its sample list
// unless `args` choose a source.
std::vector<std::string> CmdHandlerCommand(std::vector<std::string> args = {});

// Whether Pellorin run by this account believes services started by it: true where the
// test owns the pipe namespace (its own endpoint directory); on Windows only when it runs as
// LocalSystem or as the owner of \\.\pipe\ (never under Wine, where that has no owner).
bool ServicesOfThisAccountAreTrusted();

struct RunResult {
    int exitCode;
    std::string output; // the whole standard output
    std::chrono::milliseconds elapsed;
};

// A CGI GET request as a web server would set it up; `extra` entries replace defaults.
std::vector<std::string> CgiEnvironment(const std::vector<std::string>& extra = {});

class Services {
public:
    Services();
    ~Services(); // stops the services and removes the files
    const std::string& Dir() const { return files_; }
    std::string WriteFile(const std::string& name, const std::string& bytes) const;

    void StartLogServer();
    // `prefix`: a command the service runs under, such as nsenter into another host's view.
    void StartCmdHandler(std::vector<std::string> args = {},
                         const std::vector<std::string>& prefix = {});
    void StopCmdHandler();
    testsupport::ChildProcess& CmdHandler() { return *cmdhandler_; }

    RunResult RunPellorin(const std::vector<std::string>& extraEnv = {}) const;
    // Starts a run without waiting for it.
    std::unique_ptr<testsupport::ChildProcess> StartPellorin() const;

    // The JSON lines the log server has written so far.
    std::vector<std::string> LogLines() const;
    std::vector<std::string> PipeEndpoints() const { return pipes_.Entries(); }
    const std::string& PipeDir() const { return pipes_.Path(); }

private:
    testsupport::ScopedPipeDir pipes_;
    std::string files_;
    std::unique_ptr<testsupport::ChildProcess> logserver_;
    std::unique_ptr<testsupport::ChildProcess> cmdhandler_;
};

// UTF-16LE bytes of a wide text, as the service writes them.
std::string Utf16Le(const std::u16string& text);

// The lines of a text file (of trace records), without their line feeds; none when missing.
using testsupport::FileLines;

using testsupport::ExpectedResponse;

} // namespace e2e
