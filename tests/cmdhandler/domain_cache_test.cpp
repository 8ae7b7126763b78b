// The directory cache's refresh against a source that hangs: a lookup past its limit is said
// and does not hold the refresh, and no second lookup starts beside a stuck one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peers/cmdhandler/domain_cache.h"

namespace {

using namespace std::chrono_literals;

// A directory whose lookups wait until it is opened, counting how many run at once.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> lookups{0};
};

class HangingSource final : public cmdhandler::DomainSource {
public:
    explicit HangingSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    cmdhandler::DomainLookup Lookup() override {
        const int now = ++gate_->running;
        ++gate_->lookups;
        for (int most = gate_->mostAtOnce; now > most;) {
            gate_->mostAtOnce.compare_exchange_weak(most, now);
        }
        std::unique_lock<std::mutex> guard(gate_->lock);
        gate_->opened.wait(guard, [this] { return gate_->open; });
        --gate_->running;
        cmdhandler::DomainLookup lookup;
        lookup.names = std::vector<std::u16string>{u"CORP"};
        return lookup;
    }
    std::string Describe() const override { return "the test's directory"; }

private:
    std::shared_ptr<Gate> gate_;
};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    for (const auto until = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        if (condition()) {
            return true;
        }
    }
    return condition();
}

TEST(DomainCache, ALookupPastItsLimitIsSaidAndNoSecondStartsBesideIt) {
    const auto gate = std::make_shared<Gate>();
    // Refreshes due every 20 ms: a cache that started lookups beside a stuck one would run
    // dozens within the second the lookup is held.
    cmdhandler::DomainCache cache(std::make_unique<HangingSource>(gate),
                                  {.refresh = 20ms, .maxAge = 60s, .lookupLimit = 1s}, [] {});
    EXPECT_TRUE(cache.WaitForFirstLookup(10s)) << "the refresh waited on the stuck lookup";
    EXPECT_EQ(cache.Reply(), nullptr);
    EXPECT_NE(cache.Status().find("the test's directory gave no answer within 1 s"),
              std::string::npos)
        << cache.Status();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gate->lookups, 1);
    {
        const std::lock_guard<std::mutex> guard(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();
    // The stuck lookup's answer is taken, and refreshing goes on.
    EXPECT_TRUE(Eventually([&cache] { return cache.Reply() != nullptr; }, 10s));
    EXPECT_TRUE(Eventually([&gate] { return gate->lookups > 3; }, 10s));
    EXPECT_EQ(cache.Status().find("gave no answer"), std::string::npos) << cache.Status();
    EXPECT_TRUE(cache.Stop(10s));
    EXPECT_EQ(gate->mostAtOnce, 1);
}

} // namespace
