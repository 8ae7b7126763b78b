// logserver: a stand-in for the product's log server. It takes LOG_WRITE records on
// "Log_ServerNamePipe" and writes each as one JSON object per line (JSON Lines).
#include <cstdio>
#include <cstring>
#include <string>

#include "peers/common/connection_server.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "peers/logserver/log_record.h"

namespace {

constexpr const char16_t* kLogPipe = u"Log_ServerNamePipe";
constexpr DWORD kInstances = 16;
// A record is at most a few thousand characters; anything far larger is not one.
constexpr std::size_t kMaxConnectionBytes = 1024 * 1024;

const char* const kUsage = "usage: logserver [--out FILE]\n";

// A connection carries records as UTF-16LE text, each ended by a NUL or by the close.
std::vector<std::u16string> SplitRecords(const std::string& bytes) {
    std::vector<std::u16string> records(1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c == u'\0') {
            records.emplace_back();
        } else {
            records.back() += c;
        }
    }
    if (records.back().empty()) {
        records.pop_back();
    }
    return records;
}

} // namespace

int main(int argc, char** argv) {
    FILE* out = stdout;
    if (argc == 3 && std::strcmp(argv[1], "--out") == 0) {
        out = std::fopen(argv[2], "a");
        if (out == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[2]);
            return 1;
        }
    } else if (argc != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    const HANDLE stop = peers::StopEventOnSignals();
    long written = 0;
    long bad = 0;
    const bool served = peers::ServeConnections(
        {kLogPipe, kInstances, kMaxConnectionBytes, stop},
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
        std::fprintf(stderr, "cannot serve \\\\.\\pipe\\Log_ServerNamePipe, err=%u\n",
                     GetLastError());
        return 1;
    }
    std::fprintf(stderr, "stopped: %ld records written, %ld bad\n", written, bad);
    if (out != stdout) {
        std::fclose(out);
    }
    return 0;
}
