// A real web server (lighttpd, Apache with mod_cgid, or nginx with fcgiwrap) serving the real
// Pellorin on a free loopback port, run by scripts/run-web-server.sh, and requests to it.
#pragma once

#include <memory>
#include <string>

#include "tests/e2e/services.h"

namespace e2e {

// Why the server cannot run here (its programs are missing), or empty when it can.
std::string WebServerMissing(const std::string& server);

class WebServer {
public:
    // Starts the server for the services' endpoints; pageDir adds the static page. Fails the
    // test (fatally) when the server does not come up.
    void Start(const std::string& server, const Services& services,
               const std::string& pageDir = {});
    ~WebServer(); // stops the server and everything it started
    std::string Url(const std::string& path) const { return base_ + path; }

private:
    std::unique_ptr<testsupport::ChildProcess> runner_;
    std::string base_;
};

struct HttpResponse {
    std::string statusLine;
    std::string head; // the header lines, as received
    std::string body;
    // The value of a header, its name compared without regard to case; empty when absent.
    std::string Header(const std::string& name) const;
};

// One request with curl; a response that cannot be split into head and body fails the test.
HttpResponse Request(const std::string& method, const std::string& url);

} // namespace e2e
