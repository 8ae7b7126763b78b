// Two Samba domains that trust each other, and a winbind member of one (trust_lab.sh): what
// the real Pellorin shows through a real web server on each kind of host, and what the
// service says when the list is shorter than the administrator expects. One lab for the
// suite; each case puts it in the state it needs, and the cases are ordered so that few
// changes are needed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/directory/domain_controller.h"
#include "tests/directory/occurrences.h"
#include "tests/e2e/services.h"
#include "tests/e2e/web_server.h"
#include "tests/support/child_process.h"
#include "tests/support/file_lines.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scoped_env.h"

namespace trusts {
namespace {

using directory::Count;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string g_cannot; // why this machine cannot run the suite

constexpr int kLookupLimitS = 3;
// A refresh every second, so that a lookup stuck in winbind shows within seconds; lists are
// served for long, so that only a lookup's own failure can change the answer.
const std::vector<std::string> kDirectory = {
    "--source",    "directory", "--refresh-s",      "1",
    "--max-age-s", "600",       "--lookup-limit-s", std::to_string(kLookupLimitS)};

const std::string kBoth = e2e::ExpectedResponse(0, {"DOM1", "DOM2"});
const std::string kOwnOnly = e2e::ExpectedResponse(0, {"DOM1"});

std::string Body(const std::string& response) {
    return response.substr(response.find("\n\n") + 2);
}

// The lab: its hosts, daemons and copies of the domains, all gone with it.
class Lab {
public:
    Lab() {
        char pattern[] = "/tmp/pellorin-trusts-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        run_ = pattern;
        Do({"up"}, 600s); // the first time on a machine it provisions the domains
    }
    ~Lab() {
        try {
            Do({"down"}, 120s);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // Runs a step of trust_lab.sh; its time lines are shown, a failure throws.
    void Do(std::vector<std::string> step, std::chrono::seconds patience = 120s) {
        std::vector<std::string> argv = {"/bin/bash", PELLORIN_TRUST_LAB, step[0], run_};
        argv.insert(argv.end(), step.begin() + 1, step.end());
        testsupport::ChildProcess lab(argv);
        const auto status = lab.Wait(patience);
        std::fputs(lab.Stderr().c_str(), stdout);
        if (status != 0) {
            throw std::runtime_error("trust_lab.sh " + step[0] + " failed: " + lab.Stderr());
        }
    }
    // The command prefix that runs a program on a host of the lab.
    std::vector<std::string> On(const std::string& host) const {
        const auto pid = e2e::FileLines(run_ + "/nodes/" + host + "/holder.pid");
        return {"/usr/bin/nsenter", "-t", pid.empty() ? "0" : pid[0], "-m", "-u", "--"};
    }
    // What winbind on `host` reports of DOM1 and DOM2 (list_trusts).
    std::vector<std::string> Trusts(const std::string& host) const {
        std::vector<std::string> argv = On(host);
        argv.push_back(PELLORIN_LIST_TRUSTS);
        testsupport::ChildProcess list(argv);
        EXPECT_EQ(list.Wait(30s), 0) << list.Stderr();
        std::vector<std::string> ours;
        for (const std::string& line : testsupport::TextLines(list.Stdout())) {
            if (line.starts_with("DOM1 ") || line.starts_with("DOM2 ")) {
                ours.push_back(line);
            }
        }
        return ours;
    }

private:
    std::string run_;
};

class Trusts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!g_cannot.empty()) {
            return;
        }
        const auto start = Clock::now();
        try {
            lab_ = std::make_unique<Lab>();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
        std::printf("lab set-up: %.1f s\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
    }
    static void TearDownTestSuite() { lab_.reset(); }
    void SetUp() override {
        if (!g_cannot.empty()) {
            GTEST_SKIP() << g_cannot;
        }
        ASSERT_TRUE(lab_) << "the lab did not come up: " << failure_;
    }

    // The service on `host`, its word to the service manager caught by `manager`.
    static void StartService(e2e::Services& services, const std::string& host,
                             testsupport::NotifySocket& manager) {
        // The web server runs the CGI as its own account, which must reach the endpoints.
        chmod(services.PipeDir().c_str(), 01777);
        chmod(services.Dir().c_str(), 0755);
        services.StartLogServer();
        const testsupport::ScopedEnv notify("NOTIFY_SOCKET", manager.Variable().substr(14));
        services.StartCmdHandler(kDirectory, lab_->On(host));
    }

    // The page's document as a web client gets it.
    static std::string Page(const e2e::Services& services) {
        const std::string missing = e2e::WebServerMissing("lighttpd");
        if (!missing.empty()) {
            ADD_FAILURE() << missing;
            return {};
        }
        e2e::WebServer web;
        web.Start("lighttpd", services);
        const e2e::HttpResponse response = e2e::Request("GET", web.Url("/cgi-bin/Pellorin"));
        EXPECT_EQ(response.statusLine.rfind("HTTP/1.1 200", 0), 0u) << response.statusLine;
        std::printf("%s", response.body.c_str());
        return response.body;
    }

    static std::vector<std::string> Told(testsupport::NotifySocket& manager) {
        std::vector<std::string> told;
        while (const auto message = manager.Next(0ms)) {
            told.push_back(*message);
        }
        return told;
    }

    static std::unique_ptr<Lab> lab_;
    static std::string failure_;
};

std::unique_ptr<Lab> Trusts::lab_;
std::string Trusts::failure_;

// Samba's default on a member: winbind lists the member's own domain only, though DOM1 trusts
// DOM2. The page shows DOM1; the service says why, once, and names the setting.
TEST_F(Trusts, AMemberWithSambasDefaultListsItsDomainAndTheServiceSaysWhy) {
    lab_->Do({"dc", "2", "start"});
    lab_->Do({"trust", "forest"});
    lab_->Do({"member", "no"});
    EXPECT_EQ(lab_->Trusts("m1"), std::vector<std::string>{"DOM1 type=5 flags=0x5 via="});
    e2e::Services services;
    testsupport::NotifySocket manager(true);
    ASSERT_TRUE(manager.Bound());
    StartService(services, "m1", manager);
    EXPECT_EQ(Page(services), Body(kOwnOnly));
    // Refreshes go on every second; the service says it once all the same.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(services.RunPellorin().output, kOwnOnly);
    services.StopCmdHandler();
    const std::string why = "winbind lists no domain trusted by DOM1: on this domain member "
                            "`winbind scan trusted domains` is No (Samba's default), so winbind "
                            "does not look for them; set `winbind scan trusted domains = yes` in "
                            "[global] of smb.conf and restart winbind to list the domains DOM1 "
                            "trusts";
    const std::string& said = services.CmdHandler().Stderr();
    std::printf("the service said:\n%s", said.c_str());
    EXPECT_EQ(Count(said, why), 1u) << said;
    const std::vector<std::string> told = Told(manager);
    const bool inStatus = std::any_of(told.begin(), told.end(), [&why](const std::string& m) {
        return m.starts_with("STATUS=serving the directory (winbind): 1 domain") &&
               m.find(why) != std::string::npos;
    });
    EXPECT_TRUE(inStatus) << ::testing::PrintToString(told);
}

// With `winbind scan trusted domains = yes` the member lists DOM2 too, as winbind reports it:
// no trust type of its own (NONE), reached through DOM1; nothing more to say.
TEST_F(Trusts, AMemberThatScansTrustedDomainsListsItsDomainThenTheTrustedOne) {
    lab_->Do({"dc", "2", "start"});
    lab_->Do({"trust", "forest"});
    lab_->Do({"member", "yes"});
    EXPECT_EQ(lab_->Trusts("m1"), (std::vector<std::string>{
                                          "DOM1 type=5 flags=0x1 via=",
                                          "DOM2 type=0 flags=0x7 via=Routed (via DOM1)"}));
    e2e::Services services;
    testsupport::NotifySocket manager(true);
    ASSERT_TRUE(manager.Bound());
    StartService(services, "m1", manager);
    EXPECT_EQ(Page(services), Body(kBoth));
    services.StopCmdHandler();
    const std::string& said = services.CmdHandler().Stderr();
    EXPECT_EQ(Count(said, "winbind scan trusted domains"), 0u) << said;
}

// DOM1's DC lists the domains it trusts by itself, a forest trust and an external one alike.
TEST_F(Trusts, TheDomainControllerListsItsDomainThenTheTrustedOne) {
    struct Case {
        const char* trust;
        std::vector<std::string> reported; // what winbind reports of DOM1 and DOM2
    };
    for (const Case& c : {Case{"forest", {"DOM1 type=6 flags=0x5 via=", "DOM2 type=1 flags=0x7 via="}},
                          Case{"external",
                               {"DOM1 type=6 flags=0x5 via=", "DOM2 type=3 flags=0x6 via="}}}) {
        SCOPED_TRACE(c.trust);
        lab_->Do({"dc", "2", "start"});
        lab_->Do({"trust", c.trust});
        EXPECT_EQ(lab_->Trusts("dc1"), c.reported);
        e2e::Services services;
        testsupport::NotifySocket manager(true);
        ASSERT_TRUE(manager.Bound());
        StartService(services, "dc1", manager);
        EXPECT_EQ(Page(services), Body(kBoth));
        services.StopCmdHandler();
    }
}

// DOM2's DC frozen (it takes connections and never answers), then gone: on the DC and on the
// member every run still gets both domains at once, and the service's refresh goes on. A
// winbind that stops answering altogether holds a lookup at most the lookup limit: the
// service says so, serves the list it has, and refreshes again once winbind answers.
TEST_F(Trusts, WithTheTrustedDomainsControllerOrWinbindDownTheListIsStillServedAtOnce) {
    lab_->Do({"dc", "2", "start"});
    lab_->Do({"member", "yes"});
    struct Fault {
        const char* host;
        std::vector<std::string> make, undo;
        bool lookupsHang; // winbind itself stops answering
    };
    // DC2 stopped last and left so (the lab goes with the suite): no restart between.
    const std::vector<Fault> faults = {
        {"dc1", {"dc", "2", "freeze"}, {"dc", "2", "thaw"}, false},
        {"m1", {"dc", "2", "freeze"}, {"dc", "2", "thaw"}, false},
        {"m1", {"winbind", "freeze"}, {"winbind", "thaw"}, true},
        {"dc1", {"dc", "2", "stop"}, {}, false},
        {"m1", {"dc", "2", "stop"}, {}, false},
    };
    constexpr auto kBound = std::chrono::seconds(kLookupLimitS + 1); // a limit and a refresh
    // What a machine busy with builds beside the tests may add to any of those times.
    constexpr auto kBusy = 10s;
    const std::string gaveUp =
        "gave no answer within " + std::to_string(kLookupLimitS) + " s";
    for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string(fault.host) + ": " + fault.make[0] + " " + fault.make.back());
        e2e::Services services;
        testsupport::NotifySocket manager(true);
        ASSERT_TRUE(manager.Bound());
        StartService(services, fault.host, manager);
        ASSERT_EQ(services.RunPellorin().output, kBoth);
        Told(manager);
        lab_->Do(fault.make);
        const auto made = Clock::now();
        Clock::duration slowest{};
        Clock::duration longestSilence{};
        std::optional<Clock::duration> saidItGaveUp;
        auto lastWord = made;
        // Long enough for a refresh to pass the lookup limit (with room for a busy machine;
        // over once it is said), or for several refreshes.
        const auto watch = fault.lookupsHang ? kBound + kBusy : 3s;
        for (const auto until = made + watch; Clock::now() < until && !saidItGaveUp;) {
            const e2e::RunResult run = services.RunPellorin();
            EXPECT_EQ(run.output, kBoth);
            slowest = std::max<Clock::duration>(slowest, run.elapsed);
            while (const auto message = manager.Next(200ms)) {
                std::printf("notify: %s\n", message->c_str());
                lastWord = Clock::now();
                if (!saidItGaveUp && message->find(gaveUp) != std::string::npos) {
                    saidItGaveUp = Clock::now() - made;
                }
            }
            if (!saidItGaveUp) {
                longestSilence = std::max(longestSilence, Clock::now() - lastWord);
            }
        }
        // A run never waits on the directory: far below the 30 s it would wait for no answer.
        EXPECT_LT(slowest, kBusy);
        if (fault.lookupsHang) {
            // Said within the limit and a refresh, with room for a busy machine.
            ASSERT_TRUE(saidItGaveUp) << "the service never said the lookup gave no answer";
            EXPECT_LT(*saidItGaveUp, kBound + kBusy);
        } else {
            // Every refresh renews the list, and STATUS= shows its time (or, on a machine so
            // busy that winbind misses the limit, says so: the same bound).
            EXPECT_LT(longestSilence, kBound + kBusy);
        }
        if (!fault.undo.empty()) {
            lab_->Do(fault.undo);
        }
        if (fault.lookupsHang) {
            // The stuck lookup ends once winbind answers, and refreshing goes on.
            bool renewed = false;
            for (const auto until = Clock::now() + 10s; !renewed && Clock::now() < until;) {
                const auto message = manager.Next(500ms);
                renewed = message && message->starts_with("STATUS=serving") &&
                          message->find("refresh failing") == std::string::npos;
            }
            EXPECT_TRUE(renewed) << "no fresh list after winbind answered again";
        }
        services.StopCmdHandler();
        std::printf("the service said:\n%s", services.CmdHandler().Stderr().c_str());
        if (fault.lookupsHang) {
            EXPECT_EQ(Count(services.CmdHandler().Stderr(), gaveUp), 1u);
        }
    }
}

} // namespace
} // namespace trusts

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread: namespaces are per process only while it has one thread.
    trusts::g_cannot = directory::EnterPrivateNamespaces();
    return RUN_ALL_TESTS();
}
