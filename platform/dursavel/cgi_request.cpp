#include "platform/dursavel/request.h"

#include "platform/minnowfal/standard_output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace dursavel {
namespace {

std::optional<std::string> Variable(const char* pszName) {
    const char* value = std::getenv(pszName);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool IsServedMethod(std::string_view method) {
    // Methods are case-sensitive tokens: "get" is not GET.
    return method == "GET" || method == "POST" || method == "HEAD";
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsFormContentType(std::string_view contentType) {
    // The media type is what comes before any ";" parameter, without surrounding blanks.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && blank(type.front())) {
        type.remove_prefix(1);
    }
    while (!type.empty() && blank(type.back())) {
        type.remove_suffix(1);
    }
    constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    return std::ranges::equal(type, kForm, [](char a, char b) { return Lower(a) == b; });
}

// CONTENT_LENGTH: unset or empty means no body; otherwise one or more decimal digits.
RequestFault ParseContentLength(const std::optional<std::string>& text, std::size_t& length) {
    length = 0;
    if (!text || text->empty()) {
        return RequestFault::None;
    }
    if (!std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; })) {
        return RequestFault::BadContentLength;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec == std::errc::result_out_of_range || value > kMaxContentLength) {
        return RequestFault::BodyTooLarge;
    }
    if (ec != std::errc{} || end != text->data() + text->size()) {
        return RequestFault::BadContentLength;
    }
    length = static_cast<std::size_t>(value);
    return RequestFault::None;
}

} // namespace

CgiEnvironment CgiEnvironment::FromProcess() {
    return {Variable("GATEWAY_INTERFACE"), Variable("REQUEST_METHOD"), Variable("QUERY_STRING"),
            Variable("CONTENT_LENGTH"), Variable("CONTENT_TYPE")};
}

Request EvaluateRequest(const CgiEnvironment& env, const BodyReader& readBody) {
    Request request;
    const bool fromWebServer = env.gatewayInterface.has_value() || env.requestMethod.has_value();
    if (!fromWebServer) {
        // Someone running the program from a shell: no body, whatever stdin holds.
        ParseFormParameters(env.queryString.value_or(""), request.parameters);
        return request;
    }

    if (!env.requestMethod || env.requestMethod->empty()) {
        request.fault = RequestFault::MissingMethod;
        return request;
    }
    if (!IsServedMethod(*env.requestMethod)) {
        request.fault = RequestFault::MethodNotAllowed;
        return request;
    }
    std::size_t contentLength = 0;
    request.fault = ParseContentLength(env.contentLength, contentLength);
    if (request.fault != RequestFault::None) {
        return request;
    }

    ParseFormParameters(env.queryString.value_or(""), request.parameters);
    if (*env.requestMethod == "POST" && contentLength > 0 && env.contentType &&
        IsFormContentType(*env.contentType) && readBody) {
        std::string body = readBody(contentLength);
        // A reader that hands back more than it was asked for is cut to the length.
        body.resize(std::min(body.size(), contentLength));
        ParseFormParameters(body, request.parameters);
    }
    return request;
}

std::shared_ptr<const Request> ProcessRequest() {
    static const std::shared_ptr<const Request> request = [] {
        // Whatever answers the request, the console's own error response included, must
        // reach the web server byte for byte: no "\r\n" for "\n" on Windows. A missing
        // standard output is the program's to find out (loadResource).
        minnowfal::PrepareStandardOutput();
        return std::make_shared<const Request>(
            EvaluateRequest(CgiEnvironment::FromProcess(),
                            [](std::size_t length) { return ReadBody(0, length, kBodyTimeout); }));
    }();
    return request;
}

} // namespace dursavel
