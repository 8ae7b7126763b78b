// The trust tests' fixture: three throwaway accounts (services, web server, attacker) made
// once per suite when the tests run as root; without root every case skips and says why.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/trust/scene.h"

namespace trust {

inline const std::string kRealList = e2e::ExpectedResponse(0, {"CORP", "LAB", "ZÜRICH"});
inline const std::string kNoAnswer = e2e::ExpectedResponse(-1, {});
// The trace records one run sends.
inline constexpr std::size_t kRecordsPerRun = 6;

// The last line a child printed, once it has ended.
inline std::string Outcome(testsupport::ChildProcess& child) {
    child.Wait(std::chrono::seconds(30));
    std::string out = child.Stdout();
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out.substr(out.rfind('\n') + 1);
}

class Trust : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ThrowawayAccounts::WhyNot().empty()) {
            accounts_ = new ThrowawayAccounts({"svc", "web", "attacker"}, {"svc", "web"});
        }
    }
    static void TearDownTestSuite() {
        delete accounts_;
        accounts_ = nullptr;
    }
    void SetUp() override {
        if (accounts_ == nullptr) {
            GTEST_SKIP() << "three accounts are needed: " << ThrowawayAccounts::WhyNot();
        }
    }
    // The endpoint directory as a careless set-up leaves it: every account may create
    // entries there. The production set-up (1770) shuts the attacker out before any of this.
    static std::unique_ptr<Scene> OpenScene(mode_t mode = 01777) {
        return std::make_unique<Scene>(*accounts_, mode);
    }
    // The production set-up: the services' directory, open to their group, which the web
    // server's account joins.
    static std::unique_ptr<Scene> ProductionScene() { return OpenScene(01770); }
    static const Account& Attacker() { return (*accounts_)["attacker"]; }
    static const Account& Web() { return (*accounts_)["web"]; }

    inline static ThrowawayAccounts* accounts_ = nullptr;
};

} // namespace trust
