// cmdhandler: the command-handler service. It answers CMDHO_GET_NT_DOMAIN with the domains of
// the directory the host is joined to (or a fixed list), one per line, on the reply pipe the
// command names; for testing callers it can also misbehave on request.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/cmdhandler/answers.h"
#include "peers/cmdhandler/bad_commands.h"
#include "peers/cmdhandler/command.h"
#include "peers/cmdhandler/domain_cache.h"
#include "peers/cmdhandler/list_source.h"
#include "peers/cmdhandler/options.h"
#include "peers/common/connection_server.h"
#include "peers/common/service_events.h"
#include "peers/common/service_main.h"
#include "peers/common/service_notify.h"
#include "peers/common/stop_signal.h"
#include "peers/common/text.h"

namespace {

constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
// Its name under Windows' service control manager, and of its event source.
constexpr const wchar_t* kServiceName = L"KestraneCmdHandler";
constexpr std::size_t kMaxCommandBytes = 64 * 1024;

using cmdhandler::Options;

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

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Sleeps until `wake` fires or `ms` pass.
void Pause(HANDLE wake, DWORD ms) {
    const LARGE_INTEGER due{.QuadPart = static_cast<LONGLONG>(ms) * -10000LL};
    SetWaitableTimer(wake, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(wake, INFINITE);
}

int Serve(int argc, char** argv) {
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

    cmdhandler::Answers answers({.maxAnswers = options->maxAnswers,
                                 .chunk = options->chunk,
                                 .hang = options->hang,
                                 .delayMs = options->delayMs,
                                 .pauseMs = options->pauseMs,
                                 .dieInMessage = options->dieInMessage});
    cmdhandler::BadCommands badCommands(stderr);
    bool withdrawn = false;
    peers::ServeOptions serve{kServicePipe, options->instances, kMaxCommandBytes, wake};
    serve.keepServing = [&] {
        report();
        badCommands.Report(NowMs());
        return currentReply() != nullptr;
    };
    while (!peers::StopRequested()) {
        if (currentReply() == nullptr) {
            if (everServed && !withdrawn) {
                const std::string line =
                    "withdrew \\\\.\\pipe\\" + peers::ToUtf8(kServicePipe) + " until there is a list";
                std::fprintf(stderr, "%s\n", line.c_str());
                peers::ReportServiceEvent(peers::ServiceEvent::Withdrawn, line);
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
                const std::string line = "listening on \\\\.\\pipe\\" +
                                         peers::ToUtf8(kServicePipe) + " (" +
                                         std::to_string(options->instances) + " instances)";
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
                peers::ReportServiceEvent(peers::ServiceEvent::Listening, line);
                everServed = true;
                report();
            },
            [&](peers::Connection&& connection) {
                const std::optional<std::u16string> replyPipe =
                    connection.overflow ? std::nullopt : cmdhandler::ReplyPipeOf(connection.bytes);
                if (!replyPipe) {
                    badCommands.Add(connection.senderPid, connection.bytes.size(), NowMs());
                    return;
                }
                // The list as it is when the command comes, even if it ages meanwhile.
                std::shared_ptr<const std::string> reply = currentReply();
                if (reply != nullptr) {
                    answers.Start({*replyPipe, connection.senderPid, connection.senderAccount,
                                   std::move(reply)});
                }
            });
        if (!served) {
            // Its endpoints gone, or its name taken while it was withdrawn: a restart (by
            // systemd, or the service control manager's failure actions) is the way back, as
            // at any start.
            const DWORD error = GetLastError();
            const std::string line = "cannot serve \\\\.\\pipe\\" + peers::ToUtf8(kServicePipe) +
                                     ", err=" + std::to_string(error);
            std::fprintf(stderr, "%s\n", line.c_str());
            peers::ReportServiceEvent(peers::ServiceEvent::CannotServe, line);
            peers::ExitNow(1); // answer threads may still use the process's objects
        }
    }
    badCommands.Report(NowMs(), true);
    peers::NotifyStopping();
    // No longer listening: the answers under way get a bounded time to finish, within
    // systemd's stop time-out, then are cut.
    const bool drained = answers.Drain(std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(options->drainMs),
                                       std::chrono::seconds(1));
    // A lookup may still be under way in the directory library (a slow or absent winbind):
    // its thread would meet the library's and the process's objects torn down at exit.
    const bool refreshStopped = cache->Stop(std::chrono::seconds(2));
    std::fprintf(stderr, "stopped\n");
    peers::ReportServiceEvent(peers::ServiceEvent::Stopped,
                              drained ? "every answer under way was finished"
                                      : "answers still under way at the end of the drain were cut");
    if (!drained || !refreshStopped) {
        peers::ExitNow(0); // threads still use the process's objects: skip their teardown
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return peers::RunAsServiceOrConsole(kServiceName, argc, argv, Serve);
}
