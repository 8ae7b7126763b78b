// What the whole-process benchmarks share: the peers they run against, the CGI environment
// and the median of a series of timings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pipe_dir.h"

namespace e2ebench {

// A program of this build.
std::string BinPath(const char* name);

// The log server (unless left out) and the command-handler service (started with
// `cmdhandlerArgs`) in a private pipe directory, stopped with SIGTERM when the object goes.
class Services {
public:
    explicit Services(const std::vector<std::string>& cmdhandlerArgs = {},
                      bool withLogServer = true);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Stops both peers (SIGTERM), so the log server has written every record it received.
    void Stop();

    const std::string& PipeDir() const { return pipes_.Path(); }
    std::string TracesPath() const { return files_ + "/traces.jsonl"; }
    std::size_t TraceRecords() const;

private:
    testsupport::ScopedPipeDir pipes_; // first in, last out: the peers inherit its variable
    std::string files_;
    std::unique_ptr<testsupport::ChildProcess> logserver_;
    std::unique_ptr<testsupport::ChildProcess> cmdhandler_;
};

// A CGI GET as a web server sets it up, and the pipe directory the services listen in.
std::vector<std::string> CgiEnvironment(const std::string& pipeDir);

std::optional<double> Median(std::vector<double> values);

} // namespace e2ebench
