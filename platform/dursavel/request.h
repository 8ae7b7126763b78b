// The CGI request as the console library sees it: how it was judged, and its name-value
// parameters from the query string and a form body, decoded to UTF-16.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dursavel {

struct Parameter {
    std::u16string name;
    std::u16string value;
};

// Why a request cannot be served; None when it can.
enum class RequestFault {
    None,
    MethodNotAllowed, // a method other than GET, POST and HEAD
    MissingMethod,    // run by a web server without REQUEST_METHOD
    BadContentLength, // CONTENT_LENGTH is not a decimal number
    BodyTooLarge,     // CONTENT_LENGTH is over kMaxContentLength
};

struct Request {
    RequestFault fault = RequestFault::None;
    // Query-string parameters first, then the body's, each in the order given. Empty when
    // the request has a fault.
    std::vector<Parameter> parameters;
};

inline constexpr std::size_t kMaxContentLength = std::size_t{1} << 20;

// How long the whole request body may take to arrive; the run then goes on with what it has.
inline constexpr std::chrono::milliseconds kBodyTimeout{10000};

// The request's meta-variables; an unset variable is nullopt.
struct CgiEnvironment {
    std::optional<std::string> gatewayInterface;
    std::optional<std::string> requestMethod;
    std::optional<std::string> queryString;
    std::optional<std::string> contentLength;
    std::optional<std::string> contentType;

    static CgiEnvironment FromProcess();
};

// Reads at most `length` bytes of the body and returns what arrived.
using BodyReader = std::function<std::string(std::size_t length)>;

// Appends the parameters of an application/x-www-form-urlencoded text. Pairs are split on
// "&", name from value on the first "="; a pair without "=" has an empty value and a pair
// with an empty name is skipped. "+" is a space, "%hh" a byte; a "%" not followed by two
// hex digits stays as it is. The bytes are read as UTF-8 (ill-formed sequences and NUL
// become U+FFFD, so no text ends early for a caller that stops at NUL).
void ParseFormParameters(std::string_view text, std::vector<Parameter>& out);

// Judges the request and collects its parameters. A run outside a web server (neither
// GATEWAY_INTERFACE nor REQUEST_METHOD set) is served like a GET of QUERY_STRING and
// never reads standard input. The body is read only for a POST of a form.
Request EvaluateRequest(const CgiEnvironment& env, const BodyReader& readBody);

// Reads up to `length` bytes from `fd`, never more, stopping early at end of input or once
// `timeout` has passed since the call, so a peer that stalls or trickles cannot hold it.
std::string ReadBody(int fd, std::size_t length, std::chrono::milliseconds timeout);

// This process's request, evaluated on first use: the environment and standard input are
// read once and shared by every console object of the run. Standard output is then readied
// for the response's bytes exactly as written.
std::shared_ptr<const Request> ProcessRequest();

} // namespace dursavel
