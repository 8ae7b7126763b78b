// The command-handler service against a real directory: a Samba domain controller of the
// test's own, one for the whole suite, with the real Pellorin behind a real web server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/directory/domain_controller.h"
#include "tests/directory/occurrences.h"
#include "tests/e2e/services.h"
#include "tests/e2e/web_server.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scoped_env.h"

namespace directory {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string g_cannot; // why this machine cannot run the suite

// Short periods, so that ageing and recovery show within seconds.
constexpr int kRefreshS = 1;
constexpr int kMaxAgeS = 4;
const std::vector<std::string> kDirectory = {"--source",    "directory",
                                             "--refresh-s", std::to_string(kRefreshS),
                                             "--max-age-s", std::to_string(kMaxAgeS)};

const std::string kListed = e2e::ExpectedResponse(0, {kDomain});
const std::string kFailed = e2e::ExpectedResponse(-1, {});

class Directory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_cannot.empty()) {
            dc_ = std::make_unique<DomainController>();
            ASSERT_TRUE(dc_->Start())
                << "the domain controller did not come up; see " << dc_->Log();
        }
    }
    static void TearDownTestSuite() { dc_.reset(); }
    void SetUp() override {
        if (!g_cannot.empty()) {
            GTEST_SKIP() << g_cannot;
        }
    }

    // Runs until `want` is the answer, at most `patience`; the time it took, or nothing.
    static std::optional<Clock::duration>
    AnswerWithin(const e2e::Services& services, const std::string& want, Clock::duration patience) {
        const auto start = Clock::now();
        while (Clock::now() - start < patience) {
            if (services.RunPellorin().output == want) {
                return Clock::now() - start;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    static std::unique_ptr<DomainController> dc_;
};

std::unique_ptr<DomainController> Directory::dc_;

TEST_F(Directory, TheDomainReachesTheWebClient) {
    e2e::Services services;
    // The web server runs the CGI as its own account, which must reach the endpoints.
    chmod(services.PipeDir().c_str(), 01777);
    chmod(services.Dir().c_str(), 0755);
    services.StartLogServer();
    services.StartCmdHandler(kDirectory);
    const std::string missing = e2e::WebServerMissing("lighttpd");
    ASSERT_TRUE(missing.empty()) << missing;
    e2e::WebServer web;
    web.Start("lighttpd", services);
    const e2e::HttpResponse response = e2e::Request("GET", web.Url("/cgi-bin/Pellorin"));
    EXPECT_EQ(response.statusLine.rfind("HTTP/1.1 200", 0), 0u) << response.statusLine;
    const std::string expected = kListed.substr(kListed.find("\n\n") + 2);
    EXPECT_EQ(response.body, expected);

    // What a run costs against the directory beside the sample list: both from memory.
    const auto median = [&services] {
        std::vector<Clock::duration> times;
        for (int i = 0; i < 15; ++i) {
            times.push_back(services.RunPellorin().elapsed);
        }
        std::sort(times.begin(), times.end());
        return std::chrono::duration<double, std::milli>(times[times.size() / 2]).count();
    };
    const double directory = median();
    services.StopCmdHandler();
    services.StartCmdHandler({"--source", "sample"});
    const double sample = median();
    std::printf("median run: directory %.2f ms, sample list %.2f ms\n", directory, sample);
}

// The directory goes away: the last good list is served until it is too old, then every run
// answers -1 at once; the list is back within a refresh of the directory's return, and the
// service said each change once, not once per run.
TEST_F(Directory, AnAbsentDirectoryAgesOutThenComesBack) {
    e2e::Services services;
    testsupport::NotifySocket manager(true);
    ASSERT_TRUE(manager.Bound());
    {
        const testsupport::ScopedEnv notify("NOTIFY_SOCKET", manager.Variable().substr(14));
        services.StartCmdHandler(kDirectory);
    }
    ASSERT_EQ(services.RunPellorin().output, kListed);

    const auto stopped = Clock::now();
    dc_->Stop();
    // The last good list is at most a refresh older than the stop.
    const auto maxAge = std::chrono::seconds(kMaxAgeS);
    while (Clock::now() < stopped + maxAge - std::chrono::seconds(kRefreshS) - 500ms) {
        EXPECT_EQ(services.RunPellorin().output, kListed) << "served from memory meanwhile";
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_until(stopped + maxAge + 1200ms);
    for (int i = 0; i < 5; ++i) {
        const e2e::RunResult run = services.RunPellorin();
        EXPECT_EQ(run.output, kFailed);
        EXPECT_LT(run.elapsed, 10s); // far below the 30 s a run would wait for no answer
    }

    ASSERT_TRUE(dc_->Start()) << "see " << dc_->Log();
    const auto back = AnswerWithin(services, kListed, std::chrono::seconds(kRefreshS) + 1500ms);
    EXPECT_TRUE(back) << "the list did not come back within a refresh period";

    services.StopCmdHandler();
    // What `systemctl status` showed meanwhile: fresh, stale, absent, fresh again.
    std::vector<std::string> told;
    while (const auto message = manager.Next(0ms)) {
        told.push_back(*message);
        std::printf("notify: %s\n", message->c_str());
    }
    const std::vector<std::string> states = {"READY=1",
                                             "STATUS=serving the directory (winbind): 1 domain",
                                             "; refresh failing: wbc",
                                             "STATUS=no list from the directory (winbind): wbc",
                                             "STATUS=serving the directory (winbind): 1 domain",
                                             "STOPPING=1"};
    auto next = told.begin();
    for (const std::string& state : states) {
        next = std::find_if(next, told.end(), [&state](const std::string& message) {
            return message.find(state) != std::string::npos;
        });
        ASSERT_NE(next, told.end()) << "not told, in order: " << state;
    }
    const std::string& said = services.CmdHandler().Stderr();
    EXPECT_EQ(Count(said, "cannot refresh the list"), 1u) << said;
    EXPECT_EQ(Count(said, "no list to serve"), 1u) << said;
    EXPECT_EQ(Count(said, "serving the directory (winbind): 1 domain"), 2u) << said;
}

// A service whose own view of /run/samba shows `setUp`'s winbind or none.
struct Host {
    const char* label;
    std::string setUp; // shell commands run in the service's own mount namespace
    std::string why;   // what the service must say
};

class UnusableDirectory : public Directory, public ::testing::WithParamInterface<Host> {};

TEST_P(UnusableDirectory, EveryRunAnswersMinusOneAtOnceAndTheServiceSaysWhy) {
    e2e::Services services;
    // Prints its scratch directory, where the service's standard error goes, then runs the
    // host's set-up and the service; on SIGTERM stops the service, then whatever the set-up
    // started.
    const std::string script = "trap 'kill -TERM $service' TERM\n"
                               "d=$(mktemp -d) && echo $d || exit 1\n"
                               "mount -t tmpfs tmpfs /run/samba || exit 1\n" +
                               GetParam().setUp +
                               "\"$@\" 2>$d/service.err & service=$!\n"
                               "wait $service; wait $service; status=$?\n"
                               "pkill -TERM -f \"$d/smb.conf\"\n"
                               "exit $status\n";
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                     "/bin/sh",          "-c",      script,          "service"};
    const std::vector<std::string> service = e2e::CmdHandlerCommand(kDirectory);
    argv.insert(argv.end(), service.begin(), service.end());
    testsupport::ChildProcess handler(argv); // in the test's endpoint directory, as `services`
    const auto scratch = handler.ReadLine(10s);
    ASSERT_TRUE(scratch) << handler.Stderr();
    const std::string said = scratch->substr(0, scratch->size() - 1) + "/service.err";
    const auto lookedAt = [&said] {
        for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(100ms)) {
            const auto lines = e2e::FileLines(said);
            if (!lines.empty()) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(lookedAt()) << "the service said nothing";
    for (int i = 0; i < 5; ++i) {
        const e2e::RunResult run = services.RunPellorin();
        EXPECT_EQ(run.output, kFailed);
        EXPECT_LT(run.elapsed, 10s); // far below the 30 s a run would wait for no answer
    }
    handler.Signal(SIGTERM);
    const auto status = handler.Wait(10s);
    std::string all;
    for (const std::string& line : e2e::FileLines(said)) {
        all += line + "\n";
    }
    std::printf("the service said:\n%s", all.c_str());
    // What the service said is the only account of why it did not end cleanly.
    EXPECT_EQ(status, 0) << handler.Stderr() << all;
    EXPECT_EQ(Count(all, GetParam().why), 1u) << all;
    EXPECT_EQ(Count(all, "no list to serve"), 1u) << all;
    std::filesystem::remove_all(said.substr(0, said.rfind('/')));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UnusableDirectory,
    ::testing::Values(
        Host{"NoWinbind", "", "WBC_ERR_WINBIND_NOT_AVAILABLE"},
        // winbind of a standalone server: its own databases only, no domain.
        Host{"NotJoined",
             "mkdir $d/p $d/l $d/s $d/c $d/r $d/n && cat >$d/smb.conf <<EOF\n"
             "[global]\nworkgroup = LONELY\nserver role = standalone server\n"
             "netbios name = lonehost\nprivate dir = $d/p\nlock directory = $d/l\n"
             "state directory = $d/s\ncache directory = $d/c\npid directory = $d/r\n"
             "ncalrpc dir = $d/n\n"
             "EOF\n"
             "/usr/sbin/winbindd -F -s $d/smb.conf >$d/log 2>&1 &\n"
             "for i in $(seq 100); do /usr/bin/wbinfo -m >/dev/null 2>&1 && break; sleep 0.1; "
             "done\n",
             "the host is not joined to a domain"},
        // Joined with SSSD (realmd's default): its sssd.conf, no winbind.
        Host{"JoinedWithSssd",
             "mkdir -p $d/etc/sssd $d/etc.work && cat >$d/etc/sssd/sssd.conf <<EOF\n"
             "[sssd]\nservices = nss, pam\ndomains = dom1.lab\n\n[domain/dom1.lab]\n"
             "id_provider = ad\naccess_provider = ad\nad_domain = dom1.lab\n"
             "EOF\n"
             "chmod 600 $d/etc/sssd/sssd.conf && mount -t overlay overlay -o "
             "lowerdir=/etc,upperdir=$d/etc,workdir=$d/etc.work /etc || exit 1\n",
             "WBC_ERR_WINBIND_NOT_AVAILABLE: this host is joined with SSSD "
             "(/etc/sssd/sssd.conf has id_provider = ad), not winbind, and this service reads "
             "the domains from winbind; join it with winbind instead: install winbind and "
             "samba-common-bin"}),
    [](const ::testing::TestParamInfo<Host>& param) { return param.param.label; });

} // namespace
} // namespace directory

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread: namespaces are per process only while it has one thread.
    directory::g_cannot = directory::EnterPrivateNamespaces();
    return RUN_ALL_TESTS();
}
