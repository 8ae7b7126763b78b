// Feeds the request parser arbitrary CGI requests. The input is split on NUL bytes into
// REQUEST_METHOD, CONTENT_LENGTH, CONTENT_TYPE, QUERY_STRING and the body; fields past
// the end of the input stay unset (a run from a shell when the method is missing too).
#include "platform/dursavel/request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool IsWellFormedUtf16WithoutNul(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\0') {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckParameters(const std::vector<dursavel::Parameter>& parameters) {
    for (const dursavel::Parameter& parameter : parameters) {
        Check(!parameter.name.empty());
        Check(IsWellFormedUtf16WithoutNul(parameter.name));
        Check(IsWellFormedUtf16WithoutNul(parameter.value));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> fields[5];
    for (std::size_t i = 0; i < 5 && !input.empty(); ++i) {
        const std::size_t end = i < 4 ? input.find('\0') : std::string_view::npos;
        fields[i] = std::string(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }

    dursavel::CgiEnvironment env;
    env.gatewayInterface = fields[0] ? std::optional<std::string>("CGI/1.1") : std::nullopt;
    env.requestMethod = fields[0];
    env.contentLength = fields[1];
    env.contentType = fields[2];
    env.queryString = fields[3];
    const std::string body = fields[4].value_or("");

    const dursavel::Request request = dursavel::EvaluateRequest(env, [&](std::size_t length) {
        Check(length > 0 && length <= dursavel::kMaxContentLength);
        return body.substr(0, length);
    });
    if (request.fault != dursavel::RequestFault::None) {
        Check(request.parameters.empty());
    }
    CheckParameters(request.parameters);

    // The parser on its own, over the two texts as they stand.
    std::vector<dursavel::Parameter> parameters;
    dursavel::ParseFormParameters(env.queryString.value_or(""), parameters);
    dursavel::ParseFormParameters(body, parameters);
    CheckParameters(parameters);
    return 0;
}
