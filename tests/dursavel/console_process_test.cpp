// The console context over a real process environment and standard input, each case in a
// forked child. The parent never reads its own request, so every child reads afresh.
#include "platform/dursavel/console_common.h"
#include "platform/dursavel/get_parameter.h"
#include "platform/minnowfal/utf_converter.h"

#include "tests/dursavel/forked_run.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using contest::CgiVariables;
using contest::WebRequest;

// Prints each remaining parameter as prefix, name, "=", value in UTF-8, one per line; this
// consumes the source's enumeration.
template <class Source>
void PrintParameters(Source& source, const char* prefix) {
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    while (source.EnumPara(&name, &value, false)) {
        std::cout << prefix << UTFConverter::ToUtf8(name) << "=" << UTFConverter::ToUtf8(value)
                  << "\n";
    }
}

// What a program does with the context: answer through Flush when the request cannot be
// served, else list the parameters, then list them again through a CGetParameter.
void ServeRequest() {
    // The default constructor is what picks up the child's CGI variables and standard input, as
    // the expected outputs below show.
    CConsoleCommon console;
    if (!console.IsInitSuccessful()) {
        // For a faulty request, Flush writes the whole error response and nothing else is printed,
        // not even "usable".
        console.Flush(nullptr, nullptr, false);
        return;
    }
    std::cout << "usable\n";
    PrintParameters(console, "");
    // A separate CGetParameter must list the same parameters, body ones included; in
    // PostQueryThenBody, for example, q, b and c appear twice even though standard input was read
    // only once.
    CGetParameter parameters;
    PrintParameters(parameters, "get ");
}

// The exact bytes Flush must write for a disallowed method; the Delete, Options and Flush tests
// compare output with it byte for byte.
const char* const k405 = "Status: 405 Method Not Allowed\n"
                         "Allow: GET, POST, HEAD\n"
                         "Content-Type: text/plain; charset=utf-8\n"
                         "\n"
                         "The request method is not allowed; use GET, POST or HEAD.\n";

// One child run: its CGI variables, what its standard input holds, and the exact standard output
// ServeRequest must produce.
struct ProcessCase {
    const char* label;
    CgiVariables env;
    std::string stdinData;
    std::string out;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const ProcessCase& c, std::ostream* os) {
    *os << c.label;
}

class ConsoleProcess : public testing::TestWithParam<ProcessCase> {};

TEST_P(ConsoleProcess, AnswersTheRequest) {
    const contest::ForkedRun run =
        contest::RunForked(GetParam().env, GetParam().stdinData, ServeRequest);
    // The child's standard error is attached to the message, so a crash or an exception shows what
    // the child printed.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
}

// Replaces only CONTENT_LENGTH, so that it can disagree with the body length WebRequest set.
CgiVariables WithLength(CgiVariables env, std::string length) {
    env.contentLength = std::move(length);
    return env;
}

// Get expects K%C3%B6ln to decode to UTF-8 "Köln". PostShortBody claims 100 bytes but gets 3, and
// still yields b=2. PostNeverReadsPastLength declares 3 bytes while standard input holds
// "b=2&c=3", so c never appears. The ShellRun cases set no gateway or method, and the y=2 on
// standard input is ignored. 1048577 is 1024 × 1024 + 1, one byte over the limit.
INSTANTIATE_TEST_SUITE_P(
    Requests, ConsoleProcess,
    testing::Values(ProcessCase{"Get", WebRequest("GET", "id=7&name=K%C3%B6ln"), "",
                                "usable\nid=7\nname=K\xC3\xB6ln\nget id=7\nget name=K\xC3\xB6ln\n"},
                    ProcessCase{"Head", WebRequest("HEAD", "a=1"), "", "usable\na=1\nget a=1\n"},
                    ProcessCase{"PostQueryThenBody", WebRequest("POST", "q=1", "b=2&c=3"),
                                "b=2&c=3", "usable\nq=1\nb=2\nc=3\nget q=1\nget b=2\nget c=3\n"},
                    ProcessCase{"PostShortBody", WithLength(WebRequest("POST", "", "b=2"), "100"),
                                "b=2", "usable\nb=2\nget b=2\n"},
                    ProcessCase{"PostNeverReadsPastLength", WebRequest("POST", "", "b=2"),
                                "b=2&c=3", "usable\nb=2\nget b=2\n"},
                    ProcessCase{"ShellRunLeavesStdinAlone", CgiVariables{{}, {}, "x=1", {}, {}},
                                "y=2", "usable\nx=1\nget x=1\n"},
                    ProcessCase{"ShellRunWithoutQuery", CgiVariables{}, "", "usable\n"},
                    ProcessCase{"Delete", WebRequest("DELETE", "a=1"), "", k405},
                    ProcessCase{"Options", WebRequest("OPTIONS", ""), "", k405},
                    ProcessCase{"ContentLengthNotANumber",
                                WithLength(WebRequest("POST", ""), "12abc"), "",
                                "Status: 400 Bad Request\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "\n"
                                "The request's content length is not a decimal number.\n"},
                    ProcessCase{"ContentLengthOverLimit",
                                WithLength(WebRequest("POST", ""), "1048577"), "",
                                "Status: 400 Bad Request\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "\n"
                                "The request body is larger than 1 MiB.\n"}),
    contest::ByLabel{});

TEST(ConsoleProcessFlush, WritesTheErrorResponseOnlyOnce) {
    // The copy shares the console's context, so once Flush has written the 405 the copy's Flush
    // adds nothing, and the response appears once.
    const contest::ForkedRun run = contest::RunForked(WebRequest("DELETE", ""), "", [] {
        CConsoleCommon console;
        CConsoleCommon copy(console);
        console.Flush(nullptr, nullptr, false);
        copy.Flush(nullptr, nullptr, false);
    });
    EXPECT_EQ(run.out, k405);
}

TEST(ConsoleProcessFlush, WritesNothingForAUsableRequest) {
    // Flush on a usable request writes nothing, so the output holds only what was printed before
    // it.
    const contest::ForkedRun run = contest::RunForked(WebRequest("GET", "a=1"), "", [] {
        std::cout << "before\n";
        CConsoleCommon console;
        console.Flush(nullptr, nullptr, false);
    });
    EXPECT_EQ(run.out, "before\n");
}

TEST(ConsoleProcessSize, A64KiBQueryStringIsServed) {
    // The query string is "big=" plus 65536 bytes, passed through QUERY_STRING; it must come out
    // unchanged in both listings.
    const std::string value(64 * 1024, 'v');
    const contest::ForkedRun run =
        contest::RunForked(WebRequest("GET", "big=" + value), "", ServeRequest);
    EXPECT_EQ(run.out, "usable\nbig=" + value + "\nget big=" + value + "\n");
}

} // namespace
