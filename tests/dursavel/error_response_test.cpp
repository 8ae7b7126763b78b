/*
 * Checks that dursavel::WriteErrorResponse writes a complete CGI response for each RequestFault.
 * The response is a Status line, an Allow header only for a disallowed method, a UTF-8 plain-text
 * Content-Type, a blank line and a one-line message. RequestFault::None must write nothing at all.
 * Each case compares the whole output byte for byte, so any change to header order, wording or
 * line endings fails here.
 */
#include "platform/dursavel/error_response.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using dursavel::RequestFault;

struct ResponseCase {
    const char* label;
    RequestFault fault;
    // The exact expected output, with "\n" line endings and no carriage returns.
    const char* response;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.label;
}

class ErrorResponse : public testing::TestWithParam<ResponseCase> {};

// A fresh ostringstream for each case means the output holds only what this one call wrote.
TEST_P(ErrorResponse, IsACompleteCgiResponse) {
    std::ostringstream out;
    dursavel::WriteErrorResponse(out, GetParam().fault);
    EXPECT_EQ(out.str(), GetParam().response);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ErrorResponse,
    testing::Values(ResponseCase{"None", RequestFault::None, ""},
                    ResponseCase{"MethodNotAllowed", RequestFault::MethodNotAllowed,
                                 "Status: 405 Method Not Allowed\n"
                                 "Allow: GET, POST, HEAD\n"
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "\n"
                                 "The request method is not allowed; use GET, POST or HEAD.\n"},
                    ResponseCase{"MissingMethod", RequestFault::MissingMethod,
                                 "Status: 400 Bad Request\n"
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "\n"
                                 "The request has no method.\n"},
                    ResponseCase{"BadContentLength", RequestFault::BadContentLength,
                                 "Status: 400 Bad Request\n"
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "\n"
                                 "The request's content length is not a decimal number.\n"},
                    ResponseCase{"BodyTooLarge", RequestFault::BodyTooLarge,
                                 "Status: 400 Bad Request\n"
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "\n"
                                 "The request body is larger than 1 MiB.\n"}),
    contest::ByLabel{});

} // namespace
