// logserver: a stand-in for the product's log server. It takes LOG_WRITE records on
// "Log_ServerNamePipe" and writes each as one JSON object per line (JSON Lines).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "peers/common/connection_server.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "peers/logserver/log_record.h"
#include "pipe/utf16le.h"

namespace {

constexpr const char16_t* kLogPipe = u"Log_ServerNamePipe";
// A record is at most a few thousand characters; anything far larger is not one.
constexpr std::size_t kMaxConnectionBytes = 1024 * 1024;

const char* const kUsage =
    "usage: logserver [--out FILE] [--instances N]\n"
    "  --out FILE       append the records to FILE instead of standard output\n"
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

// A connection carries records as UTF-16LE text, each ended by a NUL or by the close.
std::vector<std::u16string> SplitRecords(const std::string& bytes) {
    std::u16string text;
    AppendUtf16Le(text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2);
    std::vector<std::u16string> records;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(u'\0', start), text.size());
        if (end > start) {
            records.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return records;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    FILE* out = stdout;
    if (!options->outPath.empty() && (out = std::fopen(options->outPath.c_str(), "a")) == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", options->outPath.c_str());
        return 1;
    }

    const HANDLE wake = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    peers::StopOnSignals(wake);
    long written = 0;
    long bad = 0;
    const bool served = peers::ServeConnections(
        {kLogPipe, options->instances, kMaxConnectionBytes, wake},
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
            for (const std::u16string& text : SplitRecords(connection.bytes)) {
                const logserver::ParseResult parsed = logserver::ParseLogRecord(text);
                if (!parsed.record) {
                    std::fprintf(stderr, "bad record #%ld: %s: %s\n", ++bad, parsed.error.c_str(),
                                 peers::ToUtf8(text.substr(0, 80)).c_str());
                    continue;
                }
                const std::string line = logserver::ToJsonLine(*parsed.record) + "\n";
                std::fwrite(line.data(), 1, line.size(), out);
                std::fflush(out);
                ++written;
            }
        });
    if (!served) {
        std::fprintf(stderr, "cannot serve \\\\.\\pipe\\Log_ServerNamePipe, err=%lu\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::fprintf(stderr, "stopped: %ld records written, %ld bad\n", written, bad);
    if (out != stdout) {
        std::fclose(out);
    }
    return 0;
}
