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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "peers/cmdhandler/command.h"
#include "peers/cmdhandler/domain_cache.h"
#include "peers/cmdhandler/list_source.h"
#include "peers/cmdhandler/options.h"
#include "peers/common/connection_server.h"
#include "peers/common/process_os.h"
#include "peers/common/service_notify.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"
#include "pipe/pipe_Util.h"
#include "pipe/utf16le.h"

namespace {

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
constexpr std::size_t kMaxCommandBytes = 64 * 1024;

using cmdhandler::Options;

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
    bool Start(std::u16string replyPipe, std::shared_ptr<const std::string> reply) {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (running_ >= options_.maxAnswers) {
                std::fprintf(stderr, "refused a command: %d answers running\n", running_);
                return false;
            }
            ++running_;
        }
        try {
            std::thread([this, pipe = std::move(replyPipe), reply = std::move(reply)] {
                Answer(pipe, *reply);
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
    void Answer(const std::u16string& replyPipe, const std::string& reply) {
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
        for (std::size_t at = 0; sent && at < reply.size(); at += options_.chunk) {
            if (at > 0) {
                Sleep(options_.pauseMs);
            }
            DWORD cb = static_cast<DWORD>(std::min<std::size_t>(options_.chunk, reply.size() - at));
            sent = client.Send(reply.data() + at, &cb);
        }
        if (sent && options_.dieInMessage) {
            DieInMessage(client.m_hPipe, 4 << 20);
        }
        const DWORD err = GetLastError();
        client.Close();
        if (sent) {
            std::fprintf(stderr, "answered %s (%zu bytes)\n", name.c_str(), reply.size());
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

// What the service answers from: the directory by default; a fixed list for demonstrations.
std::unique_ptr<cmdhandler::DomainCache> MakeCache(const Options& options, HANDLE wake) {
    std::unique_ptr<cmdhandler::DomainSource> source;
    if (options.source == cmdhandler::Source::File) {
        source =
            cmdhandler::MakeListSource(options.fileNames, "the names of " + options.domainsPath);
    } else if (options.source == cmdhandler::Source::Sample || options.rawReply) {
        source = cmdhandler::MakeSampleSource();
    } else {
        source = cmdhandler::MakeDirectorySource();
    }
    return std::make_unique<cmdhandler::DomainCache>(std::move(source), options.times, [wake] {
        const LARGE_INTEGER now{.QuadPart = -1};
        SetWaitableTimer(wake, &now, 0, nullptr, nullptr, FALSE);
    });
}

// Sleeps until `wake` fires or `ms` pass.
void Pause(HANDLE wake, DWORD ms) {
    const LARGE_INTEGER due{.QuadPart = static_cast<LONGLONG>(ms) * -10000LL};
    SetWaitableTimer(wake, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(wake, INFINITE);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = cmdhandler::ParseArguments(argc, argv);
    if (!options) {
        std::fputs(cmdhandler::kUsage, stderr);
        return 2;
    }
    const HANDLE wake = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    peers::StopOnSignals(wake);
    const std::unique_ptr<cmdhandler::DomainCache> cache = MakeCache(*options, wake);
    const auto raw =
        options->rawReply ? std::make_shared<const std::string>(*options->rawReply) : nullptr;
    // While no good list can be had the service withdraws its pipe: a run then finds no
    // service and answers -1 at once, instead of waiting on a reply that cannot come.
    const auto currentReply = [&] { return raw != nullptr ? raw : cache->Reply(); };
    cache->WaitForFirstLookup(std::chrono::seconds(10));
    bool everServed = false;
    // The service manager hears when it is up, listening or not, and what it serves.
    bool ready = false;
    std::string status;
    const auto report = [&] {
        if (!ready && (everServed || currentReply() == nullptr)) {
            peers::NotifyReady();
            ready = true;
        }
        if (std::string now = cache->Status(); now != status) {
            peers::NotifyStatus(now);
            status = std::move(now);
        }
    };

    Answers answers(*options);
    int badCommands = 0;
    bool withdrawn = false;
    peers::ServeOptions serve{kServicePipe, options->instances, kMaxCommandBytes, wake};
    serve.keepServing = [&] {
        report();
        return currentReply() != nullptr;
    };
    while (!peers::StopRequested()) {
        if (currentReply() == nullptr) {
            if (everServed && !withdrawn) {
                std::fprintf(stderr, "withdrew \\\\.\\pipe\\%s until there is a list\n",
                             peers::ToUtf8(kServicePipe).c_str());
            }
            withdrawn = true;
            cache->EnsureRefreshing();
            report();
            Pause(wake, 1000);
            continue;
        }
        withdrawn = false;
        const bool served = peers::ServeConnections(
            serve,
            [&] {
                std::printf("listening on \\\\.\\pipe\\%s (%lu instances)\n",
                            peers::ToUtf8(kServicePipe).c_str(),
                            static_cast<unsigned long>(options->instances));
                std::fflush(stdout);
                everServed = true;
                report();
            },
            [&](peers::Connection&& connection) {
                const std::optional<std::u16string> replyPipe =
                    connection.overflow ? std::nullopt : cmdhandler::ReplyPipeOf(connection.bytes);
                if (!replyPipe) {
                    std::fprintf(stderr, "bad command #%d (%zu bytes) ignored\n", ++badCommands,
                                 connection.bytes.size());
                    return;
                }
                // The list as it is when the command comes, even if it ages meanwhile.
                std::shared_ptr<const std::string> reply = currentReply();
                if (reply != nullptr) {
                    answers.Start(*replyPipe, std::move(reply));
                }
            });
        if (!served) {
            std::fprintf(stderr, "cannot serve \\\\.\\pipe\\%s, err=%lu\n",
                         peers::ToUtf8(kServicePipe).c_str(),
                         static_cast<unsigned long>(GetLastError()));
            if (!everServed) {
                return 1;
            }
            Pause(wake, 1000); // taken back later; keep trying
        }
    }
    peers::NotifyStopping();
    // Stopping must not wait on a caller: answers still running are cut short.
    const bool drained = answers.Drain(std::chrono::milliseconds(300));
    std::fprintf(stderr, "stopped\n");
    if (!drained) {
        std::fflush(stdout);
        std::_Exit(0); // answer threads still use the process's objects: skip their teardown
    }
    return 0;
}
