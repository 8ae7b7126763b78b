// cmdhandler: a stand-in for the product's command-handler service. It answers
// CMDHO_GET_NT_DOMAIN with a list of domain names, one per line, on the reply pipe the
// command names, and can misbehave on request so that callers' failure paths can be tried.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/cmd_protocol.h"
#include "peers/common/connection_server.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "pipe/pipe_Util.h"
#include "pipe/utf16le.h"

namespace {

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
constexpr std::size_t kMaxCommandBytes = 64 * 1024;

const char* const kUsage =
    "usage: cmdhandler [--domains FILE | --raw-reply FILE] [--hang] [--delay-ms N]\n"
    "                  [--chunk N] [--instances N]\n"
    "  --domains FILE    domain names, UTF-8, one a line (default: a built-in sample list)\n"
    "  --raw-reply FILE  send the file's bytes verbatim as every reply\n"
    "  --hang            take each command and never connect back\n"
    "  --delay-ms N      wait N ms before answering\n"
    "  --chunk N         write the reply in messages of N bytes (1..1024; default 1024)\n"
    "  --instances N     pipe instances served at once (1..63; default 8)\n";

struct Options {
    std::string reply; // the bytes of every answer
    bool hang = false;
    unsigned delayMs = 0;
    DWORD chunk = 1024;
    DWORD instances = 8;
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
        if (arg == "--hang") {
            options.hang = true;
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
        } else if (arg == "--instances" && (n = peers::ParseNumber(value, 1, 63))) {
            options.instances = static_cast<DWORD>(*n);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The reply pipe's name, or nothing when the bytes are not a CMDHO_GET_NT_DOMAIN command.
std::optional<std::u16string> ReplyPipeOf(const std::string& bytes) {
    std::u16string text;
    AppendUtf16Le(text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2);
    CCmdProtocol command(text.data(), static_cast<std::uint32_t>(text.size() * 2), nullptr);
    std::vector<std::u16string> fields;
    for (;;) {
        std::pair<std::int32_t, std::int32_t> token;
        command.GetNextToken(
            [](void* context, const std::u16string&, std::int32_t start, std::int32_t length) {
                *static_cast<std::pair<std::int32_t, std::int32_t>*>(context) = {start, length};
            },
            &token);
        if (token.first < 0) {
            break;
        }
        fields.push_back(text.substr(static_cast<std::size_t>(token.first),
                                     static_cast<std::size_t>(token.second)));
    }
    if (fields.size() != 2 || fields[0] != u"CMDHO_GET_NT_DOMAIN" || fields[1].empty() ||
        fields[1].find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return fields[1];
}

// Answers run on their own threads, so a slow or hanging answer holds up no other command.
class Answers {
public:
    explicit Answers(const Options& options) : options_(options) {}

    void Start(std::u16string replyPipe) {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            ++running_;
        }
        std::thread([this, pipe = std::move(replyPipe)] {
            Answer(pipe);
            const std::lock_guard<std::mutex> guard(lock_);
            --running_;
            done_.notify_all();
        }).detach();
    }

    // Gives running answers a moment to finish; false when some are still running.
    bool Drain() {
        std::unique_lock<std::mutex> guard(lock_);
        return done_.wait_for(guard, std::chrono::seconds(5), [this] { return running_ == 0; });
    }

private:
    void Answer(const std::u16string& replyPipe) {
        const std::string name = peers::ToUtf8(replyPipe);
        if (options_.hang) {
            std::fprintf(stderr, "hanging: no answer on %s\n", name.c_str());
            return;
        }
        Sleep(options_.delayMs);
        CPipeClient client;
        client.SetTimeout(10000); // a caller that stops reading does not hold this thread
        bool sent = client.Initial(replyPipe.c_str());
        for (std::size_t at = 0; sent && at < options_.reply.size(); at += options_.chunk) {
            DWORD cb = static_cast<DWORD>(
                std::min<std::size_t>(options_.chunk, options_.reply.size() - at));
            sent = client.Send(options_.reply.data() + at, &cb);
        }
        const DWORD err = GetLastError();
        client.Close();
        if (sent) {
            std::fprintf(stderr, "answered %s (%zu bytes)\n", name.c_str(), options_.reply.size());
        } else {
            std::fprintf(stderr, "could not answer %s, err=%lu\n", name.c_str(),
                         static_cast<unsigned long>(err));
        }
    }

    const Options& options_;
    std::mutex lock_;
    std::condition_variable done_;
    int running_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const HANDLE wake = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    peers::StopOnSignals(wake);
    Answers answers(*options);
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
                connection.overflow ? std::nullopt : ReplyPipeOf(connection.bytes);
            if (!replyPipe) {
                std::fprintf(stderr, "bad command #%d (%zu bytes) ignored\n", ++badCommands,
                             connection.bytes.size());
                return;
            }
            answers.Start(*replyPipe);
        });
    if (!served) {
        std::fprintf(stderr, "cannot serve \\\\.\\pipe\\%s, err=%lu\n",
                     peers::ToUtf8(kServicePipe).c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    const bool drained = answers.Drain();
    std::fprintf(stderr, "stopped\n");
    if (!drained) {
        std::fflush(stdout);
        std::_Exit(0); // answer threads still use the process's objects: skip their teardown
    }
    return 0;
}
