// The rules that turn a directory's domains into the service's names, with what winbind and
// the domain trusts really report: BUILTIN and the machine's own database beside the domains.
#include "peers/cmdhandler/directory_names.h"

#include <gtest/gtest.h>

#include "peers/cmdhandler/reply_text.h"

namespace cmdhandler {
namespace {

constexpr bool kDomain = true;
constexpr bool kLocal = false;

struct NamesCase {
    const char* label;
    std::string own;
    std::vector<DirectoryDomain> listed;
    std::optional<std::vector<std::u16string>> names; // nothing: not joined
    std::size_t skipped;
};

class DirectoryNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(DirectoryNames, FollowTheRules) {
    const NamesCase& c = GetParam();
    const DomainLookup lookup = NamesOfDirectory(c.own, c.listed);
    EXPECT_EQ(lookup.names, c.names);
    EXPECT_EQ(lookup.skipped.size(), c.skipped);
    // A lookup without names always says why; one with names never does.
    EXPECT_EQ(lookup.why.empty(), lookup.names.has_value()) << lookup.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryNames,
    ::testing::Values(
        // A domain controller: BUILTIN (local) and its own domain, not flagged primary.
        NamesCase{"DomainController",
                  "PELTEST",
                  {{"BUILTIN", kLocal}, {"PELTEST", kDomain}},
                  std::vector<std::u16string>{u"PELTEST"},
                  0},
        // A member: its own machine database too, and trusts listed before its own domain.
        NamesCase{"MemberWithTrusts",
                  "CORP",
                  {{"BUILTIN", kLocal},
                   {"HOST1", kLocal},
                   {"PARTNER", kDomain},
                   {"CORP", kDomain},
                   {"LAB", kDomain}},
                  std::vector<std::u16string>{u"CORP", u"PARTNER", u"LAB"},
                  0},
        NamesCase{"Duplicates",
                  "CORP",
                  {{"CORP", kDomain}, {"LAB", kDomain}, {"LAB", kDomain}},
                  std::vector<std::u16string>{u"CORP", u"LAB"},
                  0},
        NamesCase{"Utf8Names",
                  "Z\xC3\x9CRICH",
                  {{"Z\xC3\x9CRICH", kDomain}, {"\xF0\x9F\x8C\x8D", kDomain}},
                  std::vector<std::u16string>{u"Z\u00DCRICH", u"\U0001F30D"},
                  0},
        // Names that would break the reply's one-name-a-line rule are left out whole.
        NamesCase{"BadNamesLeftOut",
                  "CORP",
                  {{"CORP", kDomain},
                   {"EVIL\nNAME", kDomain},
                   {"CR\rX", kDomain},
                   {"", kDomain},
                   {"BAD\xFF", kDomain},
                   {"OVERLONG\xC0\xAF", kDomain},
                   {"SURROGATE\xED\xA0\x80", kDomain},
                   {"CUT\xE2\x82", kDomain},
                   {"LAB", kDomain}},
                  std::vector<std::u16string>{u"CORP", u"LAB"},
                  7},
        // Winbind on a host that is not joined lists only local databases.
        NamesCase{
            "NotJoined", "LONELY", {{"BUILTIN", kLocal}, {"LONEHOST", kLocal}}, std::nullopt, 0},
        NamesCase{"OwnDomainUnknown", "", {{"CORP", kDomain}}, std::nullopt, 0},
        // Its own domain's name is unusable: it cannot be listed, so the host counts as unjoined.
        NamesCase{"OwnDomainUnusable",
                  "BAD\nOWN",
                  {{"BAD\nOWN", kDomain}, {"LAB", kDomain}},
                  std::nullopt,
                  1}),
    [](const ::testing::TestParamInfo<NamesCase>& param) { return param.param.label; });

TEST(ReplyText, OneNameALineAsUtf16LeWithinTheCallersCaps) {
    EXPECT_EQ(ReplyText({u"A", u"\u00DC"}), std::string("A\0\n\0\xDC\0\n\0", 8));
    EXPECT_EQ(ReplyText({}), std::string());
    EXPECT_TRUE(ReplyText(std::vector<std::u16string>(kMaxReplyNames, u"1234567")));
    EXPECT_FALSE(ReplyText(std::vector<std::u16string>(kMaxReplyNames + 1, u"1")));
    // Characters count with their line feeds.
    EXPECT_TRUE(ReplyText({std::u16string(kMaxReplyChars - 1, u'x')}));
    EXPECT_FALSE(ReplyText({std::u16string(kMaxReplyChars, u'x')}));
}

} // namespace
} // namespace cmdhandler
