#include "peers/cmdhandler/domain_cache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "peers/cmdhandler/reply_text.h"
#include "peers/common/service_events.h"
#include "peers/common/text.h"

namespace cmdhandler {

using Clock = std::chrono::steady_clock;

struct DomainCache::State : std::enable_shared_from_this<DomainCache::State> {
    std::unique_ptr<DomainSource> source;
    CacheTimes times;
    std::function<void()> onChange;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool running = false; // the refresh thread
    std::string threadFailure;
    bool looked = false; // the first lookup has ended

    // The lookup runs on a thread of its own, so that a source that hangs holds neither the
    // refresh nor the service's state past the lookup limit.
    bool lookingUp = false;
    bool overdue = false; // the lookup under way has passed the limit, and that was said
    Clock::time_point lookupStarted;
    std::optional<DomainLookup> answered; // a lookup's result, for the refresh thread

    std::shared_ptr<const std::string> reply; // the last good list
    std::size_t count = 0;
    Clock::time_point goodAt;
    std::time_t goodAtWall = 0;
    std::string failure;  // why the last lookup failed; empty after a good one
    std::string reported; // the last state written to standard error
    std::vector<std::string> skippedReported;
    std::string note; // what the last good list's source had to say of it

    bool Serving(Clock::time_point now) const {
        return reply != nullptr && (!source->Changes() || now - goodAt <= times.maxAge);
    }
    void Run();
    void StartLookup(Clock::time_point now);
    void Take(DomainLookup&& lookup);
    void Report(Clock::time_point now);
};

namespace {

std::string WallTime(std::time_t t) {
    char text[32] = "?";
    std::tm parts{};
#ifdef _WIN32
    const bool ok = gmtime_s(&parts, &t) == 0;
#else
    const bool ok = gmtime_r(&t, &parts) != nullptr;
#endif
    if (ok) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    }
    return text;
}

std::string Domains(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " domain" : " domains");
}

} // namespace

void DomainCache::State::Take(DomainLookup&& lookup) {
    for (const std::string& line : lookup.skipped) {
        if (std::find(skippedReported.begin(), skippedReported.end(), line) ==
            skippedReported.end()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    skippedReported = std::move(lookup.skipped);
    std::optional<std::string> text;
    if (lookup.names) {
        text = ReplyText(*lookup.names);
        if (!text) {
            lookup.why = "the directory lists more domains than a reply may carry (" +
                         std::to_string(lookup.names->size()) + ")";
        }
    }
    looked = true;
    if (!text) {
        failure = lookup.why.empty() ? "the directory gave no answer" : lookup.why;
        return;
    }
    failure.clear();
    if (lookup.note != note && !lookup.note.empty()) {
        std::fprintf(stderr, "%s\n", lookup.note.c_str());
    }
    note = std::move(lookup.note);
    count = lookup.names->size();
    reply = std::make_shared<const std::string>(std::move(*text));
    goodAt = Clock::now();
    goodAtWall = std::time(nullptr);
}

// Says on standard error what the service serves, once per change of state, not per lookup.
void DomainCache::State::Report(Clock::time_point now) {
    std::string line;
    peers::ServiceEvent event = peers::ServiceEvent::NoList;
    if (Serving(now) && failure.empty()) {
        line = "serving " + source->Describe() + ": " + Domains(count);
        event = peers::ServiceEvent::Serving;
    } else if (Serving(now)) {
        line = "cannot refresh the list: " + failure + "; serving the list of " +
               WallTime(goodAtWall) + " until it is " +
               std::to_string(times.maxAge.count() / 1000) + " s old";
        event = peers::ServiceEvent::RefreshFailing;
    } else if (reply != nullptr) {
        line = "no list to serve: the last good one (" + WallTime(goodAtWall) +
               ") is too old, and " + failure + "; runs answer -1";
    } else {
        line = "no list to serve: " + failure + "; runs answer -1";
    }
    if (line != reported) {
        std::fprintf(stderr, "%s\n", line.c_str());
        peers::ReportServiceEvent(event, line);
        reported = line;
    }
}

void DomainCache::State::StartLookup(Clock::time_point now) {
    lookingUp = true;
    overdue = false;
    lookupStarted = now;
    try {
        std::thread([state = shared_from_this()] {
            DomainLookup lookup = state->source->Lookup(); // may take minutes
            const std::lock_guard<std::mutex> guard(state->lock);
            state->lookingUp = false;
            state->answered = std::move(lookup);
            state->changed.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        lookingUp = false;
        answered = DomainLookup{};
        answered->why = std::string("cannot start a lookup (") + e.what() + ")";
    }
}

void DomainCache::State::Run() {
    std::unique_lock<std::mutex> guard(lock);
    Clock::time_point nextLookup = Clock::now();
    while (!stopping) {
        Clock::time_point now = Clock::now();
        if (!lookingUp && now >= nextLookup) {
            nextLookup = now + times.refresh;
            StartLookup(now);
        }
        if (answered) {
            Take(std::move(*answered));
            answered.reset();
            changed.notify_all();
        } else if (lookingUp && !overdue && now >= lookupStarted + times.lookupLimit) {
            // Said, and the list ages as usual; the next lookup waits for this one's end.
            overdue = true;
            looked = true;
            failure = source->Describe() + " gave no answer within " +
                      std::to_string(times.lookupLimit.count() / 1000) + " s";
            changed.notify_all();
        }
        if (looked) {
            Report(Clock::now());
        }
        guard.unlock();
        onChange();
        guard.lock();
        // Wake for the next lookup, the limit of the one under way, or when the list being
        // served gets too old.
        Clock::time_point wake = Clock::now() + std::chrono::hours(24); // nothing due
        if (!lookingUp) {
            wake = nextLookup;
        } else if (!overdue) {
            wake = lookupStarted + times.lookupLimit;
        }
        if (Serving(Clock::now())) {
            wake = std::min(wake, goodAt + times.maxAge + std::chrono::milliseconds(1));
        }
        changed.wait_until(guard, wake, [this] { return stopping || answered.has_value(); });
    }
    running = false;
    changed.notify_all();
}

DomainCache::DomainCache(std::unique_ptr<DomainSource> source, CacheTimes times,
                         std::function<void()> onChange)
    : state_(std::make_shared<State>()) {
    state_->source = std::move(source);
    state_->times = times;
    state_->onChange = std::move(onChange);
    if (!state_->source->Changes()) {
        const std::lock_guard<std::mutex> guard(state_->lock);
        state_->Take(state_->source->Lookup());
        state_->Report(Clock::now());
        return;
    }
    EnsureRefreshing();
}

bool DomainCache::EnsureRefreshing() {
    const std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->running || !state_->source->Changes()) {
        return true;
    }
    try {
        std::thread([state = state_] { state->Run(); }).detach();
        state_->running = true;
        return true;
    } catch (const std::system_error& e) {
        const std::string why = std::string("cannot start the refresh thread (") + e.what() + ")";
        if (why != state_->threadFailure) {
            std::fprintf(stderr, "%s; runs answer -1\n", why.c_str());
            state_->threadFailure = why;
        }
        state_->failure = why;
        state_->looked = true;
        state_->changed.notify_all();
        return false;
    }
}

DomainCache::~DomainCache() {
    // The thread shares the state, so one stuck in the directory can outlive this object.
    Stop(std::chrono::seconds(1));
}

bool DomainCache::Stop(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->stopping = true;
    state_->changed.notify_all();
    return state_->changed.wait_for(
        guard, patience, [this] { return !state_->running && !state_->lookingUp; });
}

std::shared_ptr<const std::string> DomainCache::Reply() const {
    const std::lock_guard<std::mutex> guard(state_->lock);
    return state_->Serving(Clock::now()) ? state_->reply : nullptr;
}

bool DomainCache::WaitForFirstLookup(std::chrono::milliseconds patience) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, patience, [this] { return state_->looked; });
}

std::string DomainCache::Status() const {
    const std::lock_guard<std::mutex> guard(state_->lock);
    const State& s = *state_;
    const std::string what = s.source->Describe();
    if (!s.looked) {
        return "asking " + what + " for its domains";
    }
    if (!s.Serving(Clock::now())) {
        return "no list from " + what + ": " + s.failure +
               (s.reply != nullptr ? " (last good list " + WallTime(s.goodAtWall) + ", too old)"
                                   : "") +
               "; runs answer -1";
    }
    std::string status =
        "serving " + what + ": " + Domains(s.count) + ", refreshed " + WallTime(s.goodAtWall);
    if (!s.failure.empty()) {
        status += "; refresh failing: " + s.failure;
    }
    if (!s.note.empty()) {
        status += "; " + s.note;
    }
    return status;
}

} // namespace cmdhandler
