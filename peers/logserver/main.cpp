// logserver: a stand-in for the product's log server. It takes LOG_WRITE records on
// "Log_ServerNamePipe" and writes each as one JSON object per line (JSON Lines).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "peers/common/connection_server.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "peers/logserver/log_record.h"
#include "peers/logserver/record_file.h"

namespace {

constexpr const char16_t* kLogPipe = u"Log_ServerNamePipe";
// A record is at most a few thousand characters; anything far larger is not one.
constexpr std::size_t kMaxConnectionBytes = 1024 * 1024;

const char* const kUsage =
    "usage: logserver [--out FILE] [--instances N]\n"
    "  --out FILE       append the records to FILE (created 0640; SIGHUP reopens it) instead\n"
    "                   of standard output. Exit status 3: some records could not be stored\n"
    "  --instances N    pipe instances (1..63; default 1). One instance accepts one client at\n"
    "                   a time, which keeps each process's records in the order it traced\n"
    "                   them; with more, clients are served at once but the order of two\n"
    "                   records that arrive together is not kept.\n";

struct Options {
    std::string outPath; // empty: standard output
    DWORD instances = 1;
};

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--out") {
            options.outPath = value;
        } else if (name == "--instances") {
            const std::optional<unsigned long> n = peers::ParseNumber(value, 1, 63);
            if (!n) {
                return std::nullopt;
            }
            options.instances = static_cast<DWORD>(*n);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) {
        return std::nullopt; // an option without its value
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
#ifdef SIGXFSZ // Windows has no file size signal
    // Past a file size limit a write must fail and be counted, not kill the server.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    logserver::RecordFile out(options->outPath);
    if (!out.IsOpen()) {
        std::fprintf(stderr, "cannot open %s: %s\n", options->outPath.c_str(),
                     std::strerror(errno));
        return 1;
    }

    const HANDLE wake = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    peers::StopOnSignals(wake);
    long written = 0;
    long bad = 0;
    long unstored = 0;
    const auto store = [&](const std::string& line) {
        if (peers::TakeReopenRequest() && !out.Reopen()) {
            std::fprintf(stderr, "cannot reopen %s: %s; writing on to the old file\n",
                         options->outPath.c_str(), std::strerror(errno));
        }
        std::string error;
        if (out.Append(line, error)) {
            ++written;
        } else {
            std::fprintf(stderr, "could not store record #%ld: %s\n", ++unstored, error.c_str());
        }
    };
    const bool served = peers::ServeConnections(
        // A record comes in one go: a client that dawdles is dropped soon, so that it cannot
        // hold the instance that every tracing process is waiting for.
        {kLogPipe, options->instances, kMaxConnectionBytes, wake, 500, 1000},
        [] {
            std::printf("listening on \\\\.\\pipe\\Log_ServerNamePipe\n");
            std::fflush(stdout);
        },
        [&](peers::Connection&& connection) {
            if (connection.overflow) {
                std::fprintf(stderr, "bad record #%ld: more than %zu bytes\n", ++bad,
                             kMaxConnectionBytes);
                return;
            }
            for (const std::u16string& text : logserver::SplitRecords(connection.bytes)) {
                const logserver::ParseResult parsed = logserver::ParseLogRecord(text);
                if (!parsed.record) {
                    std::fprintf(stderr, "bad record #%ld: %s: %s\n", ++bad, parsed.error.c_str(),
                                 logserver::EscapedForReport(text, 80).c_str());
                    continue;
                }
                store(logserver::ToJsonLine(*parsed.record) + "\n");
            }
        });
    if (!served) {
        std::fprintf(stderr, "cannot serve \\\\.\\pipe\\Log_ServerNamePipe, err=%lu\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::fprintf(stderr, "stopped: %ld records written, %ld bad, %ld not stored\n", written, bad,
                 unstored);
    // Records it took and lost make the run a failure, whatever else went well.
    return unstored > 0 ? 3 : 0;
}
