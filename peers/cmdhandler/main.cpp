// cmdhandler: a stand-in for the product's command-handler service. It answers
// CMDHO_GET_NT_DOMAIN with a list of domain names, one per line, on the reply pipe the
// command names, and can misbehave on request so that callers' failure paths can be tried.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "peers/cmdhandler/answers.h"
#include "peers/cmdhandler/command.h"
#include "peers/common/connection_server.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"

namespace {

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
constexpr std::size_t kMaxCommandBytes = 64 * 1024;

const char* const kUsage =
    "usage: cmdhandler [--domains FILE | --raw-reply FILE] [--hang] [--delay-ms N]\n"
    "                  [--chunk N] [--pause-ms N] [--die-in-message] [--instances N]\n"
    "                  [--max-answers N] [--drain-ms N]\n"
    "  --domains FILE    domain names, UTF-8, one a line (default: a built-in sample list)\n"
    "  --raw-reply FILE  send the file's bytes verbatim as every reply\n"
    "  --hang            take each command and never connect back\n"
    "  --delay-ms N      wait N ms before answering\n"
    "  --chunk N         messages of whole lines, N bytes at most (1..1024; default\n"
    "                    1024); a longer line goes alone\n"
    "  --pause-ms N      wait N ms between two messages of a reply\n"
    "  --die-in-message  after the reply, start one more large message and get killed\n"
    "                    while it is on its way\n"
    "  --instances N     pipe instances served at once (1..63; default 8)\n"
    "  --max-answers N   answers running at once; more commands are refused (default 32)\n"
    "  --drain-ms N      on stop, time for the answers under way before they are cut\n"
    "                    (default 20000)\n";

struct Options {
    std::string reply; // the bytes of every answer
    bool hang = false;
    unsigned delayMs = 0;
    DWORD chunk = 1024;
    unsigned pauseMs = 0;
    bool dieInMessage = false;
    DWORD instances = 8;
    int maxAnswers = 32;
    unsigned drainMs = 20000;
};

std::optional<std::string> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each name and a line feed, as UTF-16LE.
std::string EncodeNames(const std::vector<std::u16string>& names) {
    std::string bytes;
    for (const std::u16string& name : names) {
        for (const char16_t c : name + u"\n") {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
    }
    return bytes;
}

std::vector<std::u16string> NamesFromFile(const std::string& utf8) {
    std::vector<std::u16string> names;
    std::istringstream lines(utf8);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(peers::FromUtf8(line));
        }
    }
    return names;
}

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    options.reply = EncodeNames({u"CORP", u"LAB", u"Z\u00DCRICH"});
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--hang" || arg == "--die-in-message") {
            (arg == "--hang" ? options.hang : options.dieInMessage) = true;
            continue;
        }
        if (value == nullptr) {
            return std::nullopt;
        }
        ++i;
        std::optional<unsigned long> n;
        if (arg == "--domains" || arg == "--raw-reply") {
            const std::optional<std::string> content = ReadFile(value);
            if (!content) {
                std::fprintf(stderr, "cannot read %s\n", value);
                return std::nullopt;
            }
            options.reply = arg == "--domains" ? EncodeNames(NamesFromFile(*content)) : *content;
        } else if (arg == "--delay-ms" && (n = peers::ParseNumber(value, 0, 3600000))) {
            options.delayMs = static_cast<unsigned>(*n);
        } else if (arg == "--chunk" && (n = peers::ParseNumber(value, 1, 1024))) {
            options.chunk = static_cast<DWORD>(*n);
        } else if (arg == "--pause-ms" && (n = peers::ParseNumber(value, 0, 3600000))) {
            options.pauseMs = static_cast<unsigned>(*n);
        } else if (arg == "--instances" && (n = peers::ParseNumber(value, 1, 63))) {
            options.instances = static_cast<DWORD>(*n);
        } else if (arg == "--max-answers" && (n = peers::ParseNumber(value, 1, 10000))) {
            options.maxAnswers = static_cast<int>(*n);
        } else if (arg == "--drain-ms" && (n = peers::ParseNumber(value, 0, 60000))) {
            options.drainMs = static_cast<unsigned>(*n);
        } else {
            return std::nullopt;
        }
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
    const HANDLE wake = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    peers::StopOnSignals(wake);
    cmdhandler::Answers answers({.maxAnswers = options->maxAnswers,
                                 .chunk = options->chunk,
                                 .hang = options->hang,
                                 .delayMs = options->delayMs,
                                 .pauseMs = options->pauseMs,
                                 .dieInMessage = options->dieInMessage});
    const auto reply = std::make_shared<const std::string>(options->reply);
    int badCommands = 0;
    const bool served = peers::ServeConnections(
        {kServicePipe, options->instances, kMaxCommandBytes, wake},
        [&] {
            std::printf("listening on \\\\.\\pipe\\%s (%lu instances)\n",
                        peers::ToUtf8(kServicePipe).c_str(),
                        static_cast<unsigned long>(options->instances));
            std::fflush(stdout);
        },
        [&](peers::Connection&& connection) {
            const std::optional<std::u16string> replyPipe =
                connection.overflow ? std::nullopt : cmdhandler::ReplyPipeOf(connection.bytes);
            if (!replyPipe) {
                std::fprintf(stderr, "bad command #%d (%zu bytes) ignored\n", ++badCommands,
                             connection.bytes.size());
                return;
            }
            answers.Start({*replyPipe, connection.senderPid, connection.senderAccount, reply});
        });
    if (!served) {
        std::fprintf(stderr, "cannot serve \\\\.\\pipe\\%s, err=%lu\n",
                     peers::ToUtf8(kServicePipe).c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    // No longer listening: the answers under way get a bounded time to finish, within
    // systemd's stop time-out, then are cut.
    const bool drained = answers.Drain(std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(options->drainMs),
                                       std::chrono::seconds(1));
    std::fprintf(stderr, "stopped\n");
    if (!drained) {
        std::fflush(stdout);
        std::_Exit(0); // answer threads still use the process's objects: skip their teardown
    }
    return 0;
}
