// Which account the services may run under: LocalSystem always; otherwise the one the
// administrator names as a SID in the environment, or, when none is named, the owner of the
// pipe namespace.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pipe/pipe_Account.h"
#include "tests/support/scoped_env.h"

namespace {

PipeAccount AccountOf(const char16_t* text) {
    PipeAccount account;
    PSID sid = nullptr;
    if (ConvertStringSidToSidW(text, &sid)) {
        account.known = CopySid(sizeof account.sid, account.sid, sid) != FALSE;
        LocalFree(sid);
    }
    return account;
}

TEST(ServiceAccount, TheNamedAccountStandsAlone) {
    struct Case {
        std::optional<std::string> named;
        const char16_t* account;
        bool service;
    };
    const Case cases[] = {
        {"S-1-22-1-4242", u"S-1-22-1-4242", true},
        {"S-1-22-1-4242", u"S-1-22-1-4243", false},
        {"S-1-5-21-1-2-3-1001", u"S-1-5-21-1-2-3-1001", true},
        {"S-1-5-21-1-2-3-1001", u"S-1-5-21-1-2-3-1002", false},
        // Not a SID: nobody but LocalSystem, never the namespace's owner instead.
        {"kestrane", u"S-1-22-1-4242", false},
        {"", u"S-1-22-1-4242", false},
        {"S-1-22-1-4242", u"S-1-5-18", true},
        {"kestrane", u"S-1-5-18", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.value_or("(none)"));
        const PipeAccount account = AccountOf(c.account);
        ASSERT_TRUE(account.known);
        const testsupport::ScopedEnv env(PIPE_SERVICE_SID_VARIABLE, c.named);
        EXPECT_EQ(pipe_IsServiceAccount(account), c.service);
    }
}

TEST(ServiceAccount, AnUnknownAccountIsNeverTheServices) {
    const testsupport::ScopedEnv env(PIPE_SERVICE_SID_VARIABLE, "S-1-22-1-4242");
    EXPECT_FALSE(pipe_IsServiceAccount(PipeAccount{}));
}

} // namespace
