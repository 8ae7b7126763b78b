#include "platform/dursavel/request.h"

#include "tests/dursavel/parameter_text.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

#include <optional>

namespace {

using dursavel::CgiEnvironment;
using dursavel::RequestFault;
using Texts = std::vector<std::string>;

constexpr const char* kForm = "application/x-www-form-urlencoded";

CgiEnvironment Cgi(const char* method, const char* query = "",
                   std::optional<std::string> length = std::nullopt,
                   std::optional<std::string> type = std::nullopt) {
    CgiEnvironment env;
    env.gatewayInterface = "CGI/1.1";
    if (method != nullptr) {
        env.requestMethod = method;
    }
    env.queryString = query;
    env.contentLength = std::move(length);
    env.contentType = std::move(type);
    return env;
}

struct RequestCase {
    const char* label;
    CgiEnvironment env;
    std::string body; // what the body reader hands back
    RequestFault fault;
    Texts parameters;
    std::optional<std::size_t> bodyAskedFor; // nullopt: the body must not be read
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.label;
}

class EvaluateRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(EvaluateRequest, JudgesAndCollects) {
    const RequestCase& c = GetParam();
    std::optional<std::size_t> askedFor;
    const dursavel::Request request = dursavel::EvaluateRequest(c.env, [&](std::size_t length) {
        EXPECT_FALSE(askedFor.has_value()) << "body read twice";
        askedFor = length;
        return c.body;
    });
    EXPECT_EQ(request.fault, c.fault);
    EXPECT_EQ(contest::AsText(request.parameters), c.parameters);
    EXPECT_EQ(askedFor, c.bodyAskedFor);
}

CgiEnvironment Shell(std::optional<std::string> query, std::optional<std::string> length = {}) {
    CgiEnvironment env;
    env.queryString = std::move(query);
    env.contentLength = std::move(length);
    env.contentType = kForm;
    return env;
}

CgiEnvironment MethodOnly(const char* method) {
    CgiEnvironment env;
    env.requestMethod = method;
    return env;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, EvaluateRequest,
    testing::Values(
        RequestCase{"Get", Cgi("GET", "a=1"), "", RequestFault::None, {"a=1"}, {}},
        RequestCase{"Head", Cgi("HEAD", "a=1"), "", RequestFault::None, {"a=1"}, {}},
        RequestCase{"PostWithoutBody", Cgi("POST", "a=1"), "", RequestFault::None, {"a=1"}, {}},
        RequestCase{"Delete", Cgi("DELETE", "a=1"), "", RequestFault::MethodNotAllowed, {}, {}},
        RequestCase{
            "Put", Cgi("PUT", "", "3", kForm), "b=2", RequestFault::MethodNotAllowed, {}, {}},
        RequestCase{"LowerCaseGet", Cgi("get"), "", RequestFault::MethodNotAllowed, {}, {}},
        RequestCase{"MethodWithoutGateway",
                    MethodOnly("DELETE"),
                    "",
                    RequestFault::MethodNotAllowed,
                    {},
                    {}},
        RequestCase{
            "GatewayWithoutMethod", Cgi(nullptr, "a=1"), "", RequestFault::MissingMethod, {}, {}},
        RequestCase{"EmptyMethod", Cgi("", "a=1"), "", RequestFault::MissingMethod, {}, {}},
        RequestCase{"MethodCheckedBeforeLength",
                    Cgi("DELETE", "", "x"),
                    "",
                    RequestFault::MethodNotAllowed,
                    {},
                    {}}),
    contest::ByLabel{});

INSTANTIATE_TEST_SUITE_P(
    ContentLength, EvaluateRequest,
    testing::Values(
        RequestCase{"Letters",
                    Cgi("POST", "a=1", "abc", kForm),
                    "",
                    RequestFault::BadContentLength,
                    {},
                    {}},
        RequestCase{
            "Negative", Cgi("POST", "", "-1", kForm), "", RequestFault::BadContentLength, {}, {}},
        RequestCase{
            "PlusSign", Cgi("POST", "", "+5", kForm), "", RequestFault::BadContentLength, {}, {}},
        RequestCase{"LeadingBlank",
                    Cgi("POST", "", " 5", kForm),
                    "",
                    RequestFault::BadContentLength,
                    {},
                    {}},
        RequestCase{"TrailingBlank",
                    Cgi("POST", "", "5 ", kForm),
                    "",
                    RequestFault::BadContentLength,
                    {},
                    {}},
        RequestCase{
            "Hex", Cgi("POST", "", "0x10", kForm), "", RequestFault::BadContentLength, {}, {}},
        RequestCase{
            "OnGetToo", Cgi("GET", "a=1", "12abc"), "", RequestFault::BadContentLength, {}, {}},
        RequestCase{"OneOverLimit",
                    Cgi("POST", "", "1048577", kForm),
                    "",
                    RequestFault::BodyTooLarge,
                    {},
                    {}},
        RequestCase{"BeyondAnyInteger",
                    Cgi("POST", "", "99999999999999999999999", kForm),
                    "",
                    RequestFault::BodyTooLarge,
                    {},
                    {}},
        RequestCase{"AtLimit",
                    Cgi("POST", "", "1048576", kForm),
                    "b=2",
                    RequestFault::None,
                    {"b=2"},
                    1048576},
        RequestCase{
            "LeadingZeros", Cgi("POST", "", "007", kForm), "b=2", RequestFault::None, {"b=2"}, 7},
        RequestCase{"EmptyMeansNoBody",
                    Cgi("POST", "a=1", "", kForm),
                    "b=2",
                    RequestFault::None,
                    {"a=1"},
                    {}},
        RequestCase{"ZeroMeansNoBody",
                    Cgi("POST", "a=1", "0", kForm),
                    "b=2",
                    RequestFault::None,
                    {"a=1"},
                    {}}),
    contest::ByLabel{});

INSTANTIATE_TEST_SUITE_P(
    Body, EvaluateRequest,
    testing::Values(
        RequestCase{"QueryFirstThenBody",
                    Cgi("POST", "q=1&r=2", "7", kForm),
                    "b=2&c=3",
                    RequestFault::None,
                    {"q=1", "r=2", "b=2", "c=3"},
                    7},
        RequestCase{"ShortBodyGivesWhatArrived",
                    Cgi("POST", "", "100", kForm),
                    "b=2",
                    RequestFault::None,
                    {"b=2"},
                    100},
        RequestCase{"ReaderOverrunIsCut",
                    Cgi("POST", "", "3", kForm),
                    "b=2&c=3",
                    RequestFault::None,
                    {"b=2"},
                    3},
        RequestCase{"TypeWithParametersAndCase",
                    Cgi("POST", "", "3", "Application/X-WWW-Form-URLEncoded ; charset=UTF-8"),
                    "b=2",
                    RequestFault::None,
                    {"b=2"},
                    3},
        RequestCase{"OtherTypeIsNotRead",
                    Cgi("POST", "q=1", "3", "text/plain"),
                    "b=2",
                    RequestFault::None,
                    {"q=1"},
                    {}},
        RequestCase{
            "NoTypeIsNotRead", Cgi("POST", "q=1", "3"), "b=2", RequestFault::None, {"q=1"}, {}},
        RequestCase{"LookalikeTypeIsNotRead",
                    Cgi("POST", "", "3", "application/x-www-form-urlencodedx"),
                    "b=2",
                    RequestFault::None,
                    {},
                    {}},
        RequestCase{"GetBodyIsNotRead",
                    Cgi("GET", "q=1", "3", kForm),
                    "b=2",
                    RequestFault::None,
                    {"q=1"},
                    {}}),
    contest::ByLabel{});

INSTANTIATE_TEST_SUITE_P(
    Shell, EvaluateRequest,
    testing::Values(
        RequestCase{"NothingSet", Shell(std::nullopt), "b=2", RequestFault::None, {}, {}},
        RequestCase{"QueryString", Shell("a=1&b=2"), "", RequestFault::None, {"a=1", "b=2"}, {}},
        RequestCase{"StandardInputNeverRead", Shell("", "3"), "b=2", RequestFault::None, {}, {}},
        RequestCase{"LengthNotJudged", Shell("a=1", "abc"), "", RequestFault::None, {"a=1"}, {}}),
    contest::ByLabel{});

} // namespace
