/*
 * Starts one of the loopback web servers through a runner script, reads the port the script
 * reports, and sends curl requests to it. Each reply is split into a status line, header lines and
 * a body. WebServerMissing is consulted first so that a server whose programs are absent can be
 * skipped. Start must succeed before Url is used, and the destructor sends SIGTERM to the runner
 * and expects it to exit with status zero.
 */
#include "tests/e2e/web_server.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

namespace e2e {

using namespace std::chrono_literals;

namespace {

// Works byte by byte; casting to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// nginx needs fcgiwrap as well as itself, so both are looked for under /usr/sbin; any other name
// is checked as a single program. The first absent program decides the message.
std::string WebServerMissing(const std::string& server) {
    const std::vector<std::string> programs =
        server == "nginx" ? std::vector<std::string>{"nginx", "fcgiwrap"}
                          : std::vector<std::string>{server};
    for (const std::string& program : programs) {
        if (!std::filesystem::exists("/usr/sbin/" + program)) {
            return program + " is not installed (scripts/install-deps.sh installs it)";
        }
    }
    return {};
}

void WebServer::Start(const std::string& server, const Services& services,
                      const std::string& pageDir) {
    // The runner gets the server name, that server's directory under the services' directory, the
    // Pellorin binary and the pipe directory; the page directory is appended only when given.
    std::vector<std::string> argv = {std::string(PELLORIN_SOURCE_DIR) +
                                         "/scripts/run-web-server.sh",
                                     server, services.Dir() + "/" + server, BinPath("Pellorin"),
                                     services.PipeDir()};
    if (!pageDir.empty()) {
        argv.push_back(pageDir);
    }
    runner_ = std::make_unique<testsupport::ChildProcess>(argv);
    // The runner's first output line must read "port N"; the 20 seconds give the server time to
    // come up.
    const auto portLine = runner_->ReadLine(20s);
    if (!portLine || !portLine->starts_with("port ")) {
        // Waiting lets the runner exit so that its stderr is complete for the message. Resetting
        // runner_ keeps the destructor from signalling it again, and FAIL returns from Start.
        runner_->Wait(10s);
        const std::string why = runner_->Stderr();
        runner_.reset();
        FAIL() << server << " did not start: " << why;
    }
    // Drops the five characters of "port " and the line's last character, so "port 8080" followed
    // by one trailing character yields "8080".
    base_ = "http://127.0.0.1:" + portLine->substr(5, portLine->size() - 6);
}

WebServer::~WebServer() {
    if (runner_) {
        // The runner stops its servers on SIGTERM; a kill would leave them behind.
        runner_->Signal(SIGTERM);
        // Checking the exit status makes a runner that could not stop its servers fail the test.
        EXPECT_EQ(runner_->Wait(20s), 0) << runner_->Stderr();
    }
}

std::string HttpResponse::Header(const std::string& name) const {
    // Each line's lowercased start is compared with the lowercased name plus a colon, so
    // "content-type" finds "Content-Type: text/plain". The first match wins, and spaces before the
    // value are skipped.
    const std::string wanted = Lower(name) + ":";
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        end = end == std::string::npos ? head.size() : end;
        const std::string line = head.substr(start, end - start);
        if (Lower(line.substr(0, wanted.size())) == wanted) {
            const std::size_t value = line.find_first_not_of(' ', wanted.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        // Steps over the CRLF. On a final line without CRLF, end equals head.size(), so start
        // passes the size and the loop ends.
        start = end + 2;
    }
    return {};
}

HttpResponse Request(const std::string& method, const std::string& url) {
    testsupport::ChildProcess curl(
        {"/usr/bin/env", "curl", "-sS", "-i", "--max-time", "60", "-X", method, url});
    const auto rc = curl.Wait(90s);
    EXPECT_EQ(rc, 0) << method << " " << url << ": " << curl.Stderr();
    const std::string& raw = curl.Stdout();
    const std::size_t split = raw.find("\r\n\r\n");
    const std::size_t firstEnd = raw.find("\r\n");
    EXPECT_NE(split, std::string::npos) << raw;
    if (split == std::string::npos) {
        return {};
    }
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx", firstEnd is 15 and split is 21, which gives the
    // status line, a head of "A: b" (from 17, length 4) and the body "x".
    return {raw.substr(0, firstEnd), raw.substr(firstEnd + 2, split - firstEnd - 2),
            raw.substr(split + 4)};
}

} // namespace e2e
