#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/services.h"
#include "tests/e2e/web_server.h"

namespace e2e {
namespace {

// Pellorin as a web client sees it, behind each web server an administrator may put it
// behind, configured with the lines in web-servers/.
class WebServers : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (const std::string missing = WebServerMissing(GetParam()); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // The CGI may run as another user: it must reach the endpoints and make its reply pipe.
        chmod(services_.PipeDir().c_str(), 01777);
        chmod(services_.Dir().c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(services_.StartLogServer());
        ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler());
        ASSERT_NO_FATAL_FAILURE(server_.Start(GetParam(), services_));
    }

    Services services_;
    WebServer server_; // declared last: stops before the services and their files go
};

TEST_P(WebServers, ServeTheDocumentByteForByte) {
    const HttpResponse response = Request("GET", server_.Url("/cgi-bin/Pellorin"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK") << response.head;
    EXPECT_EQ(response.Header("Content-Type"), "text/plain;charset=utf-8") << response.head;
    EXPECT_EQ(response.Header("Pragma"), "no-cache") << response.head;
    const std::string expected = ExpectedResponse(0, {"CORP", "LAB", "Z\xC3\x9CRICH"});
    EXPECT_EQ(response.body, expected.substr(expected.find("\n\n") + 2));
}

TEST_P(WebServers, RefuseDeleteWith405) {
    const HttpResponse response = Request("DELETE", server_.Url("/cgi-bin/Pellorin"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 405 Method Not Allowed") << response.head;
    EXPECT_EQ(response.Header("Allow"), "GET, POST, HEAD") << response.head;
    EXPECT_EQ(response.body.find("\"ERROR\""), std::string::npos) << response.body;
}

INSTANTIATE_TEST_SUITE_P(Each, WebServers, ::testing::Values("lighttpd", "apache2", "nginx"),
                         [](const auto& param) { return param.param; });

} // namespace
} // namespace e2e
