// Runs a piece of test code in a forked child with a CGI environment of its own, feeding
// its standard input and capturing its standard output and error, so the test process's
// own environment and streams stay untouched.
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
// `stdinData` and then ends.
ForkedRun RunForked(const CgiVariables& env, const std::string& stdinData,
                    const std::function<void()>& body);

} // namespace contest
