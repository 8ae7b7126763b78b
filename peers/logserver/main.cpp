// logserver: a stand-in for the product's log server. It takes LOG_WRITE records on
// "Log_ServerNamePipe", gives each sender a fair share, and stores each record with its
// sender as one JSON object per line (JSON Lines) or in the systemd journal.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "peers/common/connection_server.h"
#include "peers/common/service_events.h"
#include "peers/common/service_main.h"
#include "peers/common/service_notify.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "peers/logserver/fair_share.h"
#include "peers/logserver/intake.h"
#include "peers/logserver/journal_sink.h"
#include "peers/logserver/output_dir.h"
#include "peers/logserver/json_lines_sink.h"

namespace {

constexpr const char16_t* kLogPipe = u"Log_ServerNamePipe";
// Its name under Windows' service control manager, and of its event source.
constexpr const wchar_t* kServiceName = L"KestraneLogServer";
// A record is at most a few thousand characters; anything far larger is not one.
constexpr std::size_t kMaxConnectionBytes = 1024 * 1024;
constexpr unsigned long kMostRecords = 1000000;
constexpr unsigned long kMostBytes = 1UL << 30;
// The service manager hears of the counts at most this often.
constexpr std::uint64_t kStatusEveryMs = 1000;

const char* const kUsage =
    "usage: logserver [--out FILE | --journal] [--instances N]\n"
    "                 [--process-rate BURST/PER_S] [--account-rate BURST/PER_S]\n"
    "                 [--account-bytes BURST/PER_S]\n"
    "  --out FILE       append the records to FILE as JSON Lines (created 0640; SIGHUP reopens\n"
    "                   it) instead of standard output. Exit status 3: some records could not\n"
    "                   be stored\n"
    "  --journal        store the records in the systemd journal, at the syslog priority of\n"
    "                   their level. Without --out this is the default when standard output\n"
    "                   is the journal (JOURNAL_STREAM)\n"
    "  --instances N    pipe instances (1..63; default 1). One instance accepts one client at\n"
    "                   a time, which keeps each process's records in the order it traced\n"
    "                   them; with more, clients are served at once but the order of two\n"
    "                   records that arrive together is not kept.\n"
    "  --process-rate B/R, --account-rate B/R\n"
    "                   each sending process, and each account, may store B records at once\n"
    "                   and R records a second after that; the rest is refused and counted\n"
    "                   (defaults 60/20 per process, 6000/1200 per account; 1..1000000)\n"
    "  --account-bytes B/R\n"
    "                   each account may have B bytes stored at once and R bytes a second\n"
    "                   after that, its records as stored and the reports of its bad ones\n"
    "                   (default 4194304/524288: 4 MiB, then 512 KiB a second; 1..2^30)\n";

struct Options {
    std::string outPath; // empty: standard output, or the journal
    bool journal = false;
    DWORD instances = 1;
    logserver::Rate perProcess{60, 20};
    logserver::Rate perAccount{6000, 1200};
    logserver::Rate accountBytes{4 << 20, 512 << 10};
};

std::optional<logserver::Rate> ParseRate(const std::string& text, unsigned long most) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const auto burst = peers::ParseNumber(text.substr(0, slash).c_str(), 1, most);
    const auto perSecond = peers::ParseNumber(text.substr(slash + 1).c_str(), 1, most);
    if (!burst || !perSecond) {
        return std::nullopt;
    }
    return logserver::Rate{static_cast<double>(*burst), static_cast<double>(*perSecond)};
}

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--journal") {
            options.journal = true;
            continue;
        }
        if (i + 1 == argc) {
            return std::nullopt; // an option without its value
        }
        const std::string value = argv[++i];
        std::optional<logserver::Rate> rate;
        if (name == "--out" && !value.empty()) {
            options.outPath = value;
        } else if (name == "--instances") {
            const std::optional<unsigned long> n = peers::ParseNumber(value.c_str(), 1, 63);
            if (!n) {
                return std::nullopt;
            }
            options.instances = static_cast<DWORD>(*n);
        } else if (name == "--process-rate" && (rate = ParseRate(value, kMostRecords))) {
            options.perProcess = *rate;
        } else if (name == "--account-rate" && (rate = ParseRate(value, kMostRecords))) {
            options.perAccount = *rate;
        } else if (name == "--account-bytes" && (rate = ParseRate(value, kMostBytes))) {
            options.accountBytes = *rate;
        } else {
            return std::nullopt;
        }
    }
    if (options.journal && !options.outPath.empty()) {
        return std::nullopt;
    }
    return options;
}

// The output the options ask for: the journal when named or when standard output leads
// there anyway (unless a file is named), else JSON Lines. nullptr when it cannot be opened.
std::unique_ptr<logserver::RecordSink> OpenSink(const Options& options) {
    if (options.journal || (options.outPath.empty() && logserver::StdoutIsJournal())) {
        std::string error;
        if (auto journal = logserver::OpenJournalSink(error)) {
            return journal;
        }
        std::fprintf(stderr, "cannot reach the journal: %s%s\n", error.c_str(),
                     options.journal ? "" : "; writing JSON Lines to standard output");
        if (options.journal) {
            return nullptr;
        }
    }
    if (std::string error; !logserver::MakeOutputDirectoryOwn(options.outPath, error)) {
        // Traces are the runs' evidence: never kept where others could read or change them.
        const std::string line = "cannot keep " + options.outPath + " to itself: " + error;
        std::fprintf(stderr, "%s\n", line.c_str());
        peers::ReportServiceEvent(peers::ServiceEvent::CannotOpen, line);
        return nullptr;
    }
    auto lines = std::make_unique<logserver::JsonLinesSink>(options.outPath);
    if (!lines->IsOpen()) {
        const std::string line = "cannot open " + options.outPath + ": " + std::strerror(errno);
        std::fprintf(stderr, "%s\n", line.c_str());
        peers::ReportServiceEvent(peers::ServiceEvent::CannotOpen, line);
        return nullptr;
    }
    return lines;
}

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int Serve(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
#ifdef SIGXFSZ // Windows has no file size signal
    // Past a file size limit a write must fail and be counted, not kill the server.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const std::unique_ptr<logserver::RecordSink> sink = OpenSink(*options);
    if (!sink) {
        return 1;
    }
    logserver::FairShare share(options->perProcess, options->perAccount, options->accountBytes);
    logserver::Intake intake(*sink, share, kMaxConnectionBytes);

    const HANDLE wake = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    peers::StopOnSignals(wake);
    std::uint64_t lastStatus = 0;
    const bool served = peers::ServeConnections(
        // A record comes in one go: a client that dawdles is dropped soon, so that it cannot
        // hold the instance that every tracing process is waiting for.
        {kLogPipe, options->instances, kMaxConnectionBytes, wake, 500, 1000,
         // Every turn (at least every half second): reports of bad records that fell due.
         [&] {
             intake.Report(NowMs());
             return true;
         }},
        [&] {
            std::printf("listening on \\\\.\\pipe\\Log_ServerNamePipe\n");
            std::fflush(stdout);
            peers::ReportServiceEvent(peers::ServiceEvent::Listening,
                                      "listening on \\\\.\\pipe\\Log_ServerNamePipe, storing records in " +
                                          (options->outPath.empty() ? std::string("standard output")
                                                                    : options->outPath));
            peers::NotifyReady();
        },
        [&](peers::Connection&& connection) {
            if (peers::TakeReopenRequest()) {
                intake.Reopen();
            }
            const std::uint64_t now = NowMs();
            intake.Take(connection, now);
            if (now - lastStatus >= kStatusEveryMs) {
                peers::NotifyStatus(intake.Summary());
                lastStatus = now;
            }
        });
    if (!served) {
        const std::string line = "cannot serve \\\\.\\pipe\\Log_ServerNamePipe, err=" +
                                 std::to_string(GetLastError());
        std::fprintf(stderr, "%s\n", line.c_str());
        peers::ReportServiceEvent(peers::ServiceEvent::CannotServe, line);
        return 1;
    }
    intake.Report(NowMs(), true);
    peers::NotifyStatus("stopping: " + intake.Summary());
    peers::NotifyStopping();
    std::fprintf(stderr, "stopped: %s\n", intake.Summary().c_str());
    // Records it took and lost make the run a failure, whatever else went well.
    const bool lost = intake.Counts().unstored > 0;
    peers::ReportServiceEvent(lost ? peers::ServiceEvent::StoppedBadly : peers::ServiceEvent::Stopped,
                              intake.Summary());
    return lost ? 3 : 0;
}

} // namespace

int main(int argc, char** argv) {
    return peers::RunAsServiceOrConsole(kServiceName, argc, argv, Serve);
}
