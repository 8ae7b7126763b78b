// Runs a piece of test code in a child process with a CGI environment of its own, feeding
// its standard input and capturing its standard output and error, so the test process's
// own environment and streams stay untouched. The child is a fork on POSIX; on Windows it
// is the test binary run again for the current test (windows/forked_run.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace contest {

// The request's meta-variables; unset ones are removed from the child's environment.
struct CgiVariables {
    std::optional<std::string> gatewayInterface;
    std::optional<std::string> requestMethod;
    std::optional<std::string> queryString;
    std::optional<std::string> contentLength;
    std::optional<std::string> contentType;
};

// A CGI/1.1 request with this method, query string and, when non-empty, form body.
CgiVariables WebRequest(std::string method, std::string query, std::string formBody = {});

struct ForkedRun {
    int exitCode = -1; // 128 + signal when killed; -1 when it never ended
    std::string out;
    std::string err;
};

// The child runs `body` and exits with 0 (70 if it throws). Standard input holds
// `stdinData` and then ends. On Windows the child runs the test up to this call, its earlier
// calls returning an empty run at once: which calls a test makes must not hang on their
// results.
ForkedRun RunForked(const CgiVariables& env, const std::string& stdinData,
                    const std::function<void()>& body);

} // namespace contest
