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
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "peers/cmdhandler/command.h"
#include "peers/common/connection_server.h"
#include "peers/common/process_os.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "pipe/pipe_Util.h"
#include "pipe/utf16le.h"

namespace {

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
constexpr std::size_t kMaxCommandBytes = 64 * 1024;

const char* const kUsage =
    "usage: cmdhandler [--domains FILE | --raw-reply FILE] [--hang] [--delay-ms N]\n"
    "                  [--chunk N] [--pause-ms N] [--die-in-message] [--instances N]\n"
    "                  [--max-answers N]\n"
    "  --domains FILE    domain names, UTF-8, one a line (default: a built-in sample list)\n"
    "  --raw-reply FILE  send the file's bytes verbatim as every reply\n"
    "  --hang            take each command and never connect back\n"
    "  --delay-ms N      wait N ms before answering\n"
    "  --chunk N         write the reply in messages of N bytes (1..1024; default 1024)\n"
    "  --pause-ms N      wait N ms between two messages of a reply\n"
    "  --die-in-message  after the reply, start one more large message and get killed\n"
    "                    while it is on its way\n"
    "  --instances N     pipe instances served at once (1..63; default 8)\n"
    "  --max-answers N   answers running at once; more commands are refused (default 32)\n";

struct Options {
    std::string reply; // the bytes of every answer
    bool hang = false;
    unsigned delayMs = 0;
    DWORD chunk = 1024;
    unsigned pauseMs = 0;
    bool dieInMessage = false;
    DWORD instances = 8;
    int maxAnswers = 32;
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
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Starts one more message of `bytes` bytes, far more than the socket buffers take, and has
// the process killed while it is on its way: the reader must never see any of it.
[[noreturn]] void DieInMessage(HANDLE pipe, std::size_t bytes) {
    const std::string big(bytes, 'X');
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    if (WriteFile(pipe, big.data(), static_cast<DWORD>(big.size()), &n, &ov) ||
        GetLastError() != ERROR_IO_PENDING) {
        std::fprintf(stderr, "the message went out whole: no death in the middle of it\n");
        std::_Exit(1);
    }
    std::fprintf(stderr, "dying in the middle of a message\n");
    peers::DieAbruptly();
}

// Answers run on their own threads, so a slow or hanging answer holds up no other command;
// their number is bounded, so a flood of commands cannot exhaust the process.
class Answers {
public:
    explicit Answers(const Options& options) : options_(options) {}

    // False, and reported, when the command is refused: too many answers running already,
    // or no thread to be had.
    bool Start(std::u16string replyPipe) {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (running_ >= options_.maxAnswers) {
                std::fprintf(stderr, "refused a command: %d answers running\n", running_);
                return false;
            }
            ++running_;
        }
        try {
            std::thread([this, pipe = std::move(replyPipe)] {
                Answer(pipe);
                const std::lock_guard<std::mutex> guard(lock_);
                --running_;
                done_.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "refused a command: cannot start a thread (%s)\n", e.what());
            const std::lock_guard<std::mutex> guard(lock_);
            --running_;
            return false;
        }
        return true;
    }

    // Gives running answers a moment to finish; false when some are still running.
    bool Drain(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> guard(lock_);
        return done_.wait_for(guard, patience, [this] { return running_ == 0; });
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
        // The whole answer gets what a caller's whole run gets: a caller that stops reading
        // holds this thread no longer.
        client.SetTimeout(60000);
        bool sent = client.Initial(replyPipe.c_str());
        for (std::size_t at = 0; sent && at < options_.reply.size(); at += options_.chunk) {
            if (at > 0) {
                Sleep(options_.pauseMs);
            }
            DWORD cb = static_cast<DWORD>(
                std::min<std::size_t>(options_.chunk, options_.reply.size() - at));
            sent = client.Send(options_.reply.data() + at, &cb);
        }
        if (sent && options_.dieInMessage) {
            DieInMessage(client.m_hPipe, 4 << 20);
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
                connection.overflow ? std::nullopt : cmdhandler::ReplyPipeOf(connection.bytes);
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
    // Stopping must not wait on a caller: answers still running are cut short.
    const bool drained = answers.Drain(std::chrono::milliseconds(300));
    std::fprintf(stderr, "stopped\n");
    if (!drained) {
        std::fflush(stdout);
        std::_Exit(0); // answer threads still use the process's objects: skip their teardown
    }
    return 0;
}
