#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/services.h"
#include "tests/e2e/web_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The page of www/ in a real browser (Debian's chromium, headless) against the demo's
// set-up: lighttpd serving the page and Pellorin, with the real services behind it.
class Page : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kChromium)) {
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
        }
        if (const std::string missing = WebServerMissing("lighttpd"); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        chmod(services_.PipeDir().c_str(), 01777);
        chmod(services_.Dir().c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(services_.StartLogServer());
    }

    void ServePage() {
        ASSERT_NO_FATAL_FAILURE(
            server_.Start("lighttpd", services_, std::string(PELLORIN_SOURCE_DIR) + "/www"));
    }

    // The page's DOM once its scripts and its request have run.
    std::string RenderedPage() {
        testsupport::ChildProcess browser(
            {kChromium, "--headless", "--no-sandbox", "--disable-gpu",
             "--user-data-dir=" + services_.Dir() + "/chromium", "--virtual-time-budget=20000",
             "--dump-dom", server_.Url("/")},
            {"HOME=" + services_.Dir()});
        EXPECT_EQ(browser.Wait(90s), 0) << browser.Stderr();
        return browser.Stdout();
    }

    static constexpr const char* kChromium = "/usr/bin/chromium";
    Services services_;
    WebServer server_;
};

// A text node as the browser serialises it: only &, < and > are escaped; quotes stay.
std::string AsHtmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

TEST_F(Page, ShowsEveryNameAsText) {
    const std::vector<std::string> names = {
        "CORP",
        "<script>document.title=\"owned\"</script>",
        "O'Brien \"Lab\" & <b>Ops</b>",
        "Z\xC3\x9CRICH \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", // ZÜRICH Ελλάδα
    };
    std::string list;
    for (const std::string& name : names) {
        list += name + "\n";
    }
    ASSERT_NO_FATAL_FAILURE(
        services_.StartCmdHandler({"--domains", services_.WriteFile("domains.txt", list)}));
    ASSERT_NO_FATAL_FAILURE(ServePage());

    const std::string dom = RenderedPage();
    EXPECT_NE(dom.find("data-state=\"loaded\""), std::string::npos) << dom;
    std::string items;
    for (const std::string& name : names) {
        items += "<li>" + AsHtmlText(name) + "</li>";
    }
    EXPECT_NE(dom.find("<ul id=\"domains\">" + items + "</ul>"), std::string::npos) << dom;
    // Markup in a name never became an element.
    EXPECT_EQ(dom.find("<script>document.title"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<b>Ops"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<title>NT domains</title>"), std::string::npos) << dom;
}

TEST_F(Page, SaysSoWhenTheServiceIsDown) {
    ASSERT_NO_FATAL_FAILURE(services_.StartCmdHandler());
    services_.StopCmdHandler();
    ASSERT_NO_FATAL_FAILURE(ServePage());

    const std::string dom = RenderedPage();
    EXPECT_NE(dom.find("data-state=\"error\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("The command-handler service could not be reached"), std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<ul id=\"domains\"></ul>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">Retry</button>"), std::string::npos) << dom;
}

} // namespace
} // namespace e2e
