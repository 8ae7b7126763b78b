// The names a reply hands over: the query's splitting of the service's answer.
#include "cmd/cmdao_OutputCmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::u16string> NamesOf(std::u16string reply) {
    std::vector<std::u16string> names;
    cmdao_SplitReply(reply, [&names](const char16_t* name) { names.emplace_back(name); });
    EXPECT_TRUE(reply.empty()) << "the reply's text is taken over, not kept beside the names";
    return names;
}

TEST(SplitReply, HandsOverTheLinesUpToTheFirstNulOrEmptyLine) {
    const std::u16string long260(260, u'L');
    const struct {
        const char* what;
        std::u16string reply;
        std::vector<std::u16string> names;
    } cases[] = {
        {"empty reply", u"", {}},
        {"lines with and without a last line feed", u"CORP\nLAB\nZ\u00dcRICH", {u"CORP", u"LAB", u"Z\u00dcRICH"}},
        {"a last line feed adds no name", u"CORP\nLAB\n", {u"CORP", u"LAB"}},
        {"an empty line ends the list", u"CORP\n\nLAB\n", {u"CORP"}},
        {"an empty first line: no names", u"\nCORP\n", {}},
        {"a NUL ends the text", std::u16string(u"CORP\nLA\0B\nX\n", 12), {u"CORP", u"LA"}},
        {"a NUL first: no names", std::u16string(u"\0CORP\n", 6), {}},
        {"equal names stay apart", u"A\nA\n", {u"A", u"A"}},
        {"a name is cut to 259 characters", long260 + u"\nB", {long260.substr(0, 259), u"B"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamesOf(c.reply), c.names) << c.what;
    }
}

} // namespace
