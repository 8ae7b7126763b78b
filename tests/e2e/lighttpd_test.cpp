#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/services.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool LighttpdInstalled() {
    return std::filesystem::exists("/usr/sbin/lighttpd") ||
           std::filesystem::exists("/usr/bin/lighttpd");
}

// The program as a web client sees it: lighttpd runs Pellorin as a CGI program.
TEST(WebServer, ServesTheDocumentOverHttp) {
    if (!LighttpdInstalled()) {
        GTEST_SKIP() << "lighttpd is not installed (scripts/install-deps.sh installs it)";
    }
    Services services;
    // The CGI may run as another user: it must reach the endpoints and make its reply pipe.
    chmod(services.PipeDir().c_str(), 01777);
    chmod(services.Dir().c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(services.StartLogServer());
    ASSERT_NO_FATAL_FAILURE(services.StartCmdHandler());

    testsupport::ChildProcess server({std::string(PELLORIN_SOURCE_DIR) + "/scripts/run-lighttpd.sh",
                                      services.Dir() + "/httpd", BinPath("Pellorin"),
                                      services.PipeDir()});
    const auto portLine = server.ReadLine(10s);
    ASSERT_TRUE(portLine && portLine->starts_with("port ")) << server.Stderr();
    const std::string url =
        "http://127.0.0.1:" + portLine->substr(5, portLine->size() - 6) + "/cgi-bin/Pellorin";

    std::string response;
    for (int attempt = 0; attempt < 50; ++attempt) { // until lighttpd listens
        testsupport::ChildProcess curl({"/usr/bin/env", "curl", "-sS", "-i", url});
        if (curl.Wait(30s) == 0) {
            response = curl.Stdout();
            break;
        }
        usleep(100000);
    }
    const std::size_t split = response.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << response;
    const std::string head = response.substr(0, split);
    const std::string body = response.substr(split + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
    EXPECT_NE(head.find("\r\nContent-type: text/plain;charset=utf-8"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nPragma: no-cache"), std::string::npos) << head;
    const std::string expected = ExpectedResponse(0, {"CORP", "LAB", "Z\xC3\x9CRICH"});
    EXPECT_EQ(body, expected.substr(expected.find("\n\n") + 2));
}

} // namespace
} // namespace e2e
