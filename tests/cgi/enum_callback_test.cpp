#include "platform/dursavel/console_common.h"
#include "platform/dursavel/get_parameter.h"
#include "platform/dursavel/request.h"
#include "platform/minnowfal/utf_converter.h"

#include "tests/dursavel/case_label.h"
#include "tests/dursavel/forked_run.h"

#include <ostream>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::u16string>;

// The callbacks are plain functions, so what they see is kept here.
Texts g_seen;
bool g_ignored = false;

bool* RecordPair(const char16_t* pszName, const char16_t* pszValue) {
    g_seen.push_back(std::u16string(pszName) + u"=" + pszValue);
    return &g_ignored;
}

bool* RecordValue(const char16_t* pszValue) {
    g_seen.push_back(pszValue);
    return nullptr;
}

std::shared_ptr<const dursavel::Request> RequestOf(std::vector<dursavel::Parameter> parameters) {
    auto request = std::make_shared<dursavel::Request>();
    request->parameters = std::move(parameters);
    return request;
}

template <class Source>
class EnumCallBack : public testing::Test {
protected:
    void SetUp() override { g_seen.clear(); }
};

using Sources = testing::Types<CConsoleCommon, CGetParameter>;
TYPED_TEST_SUITE(EnumCallBack, Sources);

TYPED_TEST(EnumCallBack, NoParametersNeverCallsBack) {
    TypeParam source(RequestOf({}));
    source.EnumParaCallBack(RecordPair);
    source.EnumSpecialParaCallBack(u"id", RecordValue);
    EXPECT_TRUE(g_seen.empty());
}

TYPED_TEST(EnumCallBack, DeliversEveryPairInOrderFromTheFirstEachTime) {
    TypeParam source(RequestOf({{u"b", u"2"}, {u"a", u"1"}, {u"b", u""}}));
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    ASSERT_TRUE(source.EnumPara(&name, &value, false)); // moved on: the callback starts over
    source.EnumParaCallBack(RecordPair);
    source.EnumParaCallBack(RecordPair);
    EXPECT_EQ(g_seen, (Texts{u"b=2", u"a=1", u"b=", u"b=2", u"a=1", u"b="}));
}

TYPED_TEST(EnumCallBack, NullArgumentsDeliverNothing) {
    TypeParam source(RequestOf({{u"id", u"1"}}));
    source.EnumParaCallBack(nullptr);
    source.EnumSpecialParaCallBack(nullptr, RecordValue);
    source.EnumSpecialParaCallBack(u"id", nullptr);
    EXPECT_TRUE(g_seen.empty());
}

struct SpecialCase {
    const char* label;
    const char16_t* wanted;
    std::vector<dursavel::Parameter> parameters;
    Texts values;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.label;
}

template <class Source>
void ExpectSpecial(const SpecialCase& c) {
    g_seen.clear();
    Source source(RequestOf(c.parameters));
    source.EnumSpecialParaCallBack(c.wanted, RecordValue);
    EXPECT_EQ(g_seen, c.values);
}

class EnumSpecialParaCallBack : public testing::TestWithParam<SpecialCase> {};

TEST_P(EnumSpecialParaCallBack, ConsoleCommonDeliversEveryMatch) {
    ExpectSpecial<CConsoleCommon>(GetParam());
}

TEST_P(EnumSpecialParaCallBack, GetParameterDeliversEveryMatch) {
    ExpectSpecial<CGetParameter>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Names, EnumSpecialParaCallBack,
    testing::Values(
        SpecialCase{"IdAnyCaseNotLonger",
                    u"id",
                    {{u"id", u"1"},
                     {u"ID", u"2"},
                     {u"idx", u"3"},
                     {u"Id", u"4"},
                     {u"xid", u"5"},
                     {u"i", u"6"},
                     {u"id ", u"7"},
                     {u"iD", u"8"}},
                    {u"1", u"2", u"4", u"8"}},
        SpecialCase{"WantedInUpperCase", u"ID", {{u"id", u"1"}, {u"Id", u"2"}}, {u"1", u"2"}},
        SpecialCase{"OtherCharactersExact",
                    u"a_b",
                    {{u"A_B", u"1"}, {u"a-b", u"2"}, {u"a_b", u"3"}},
                    {u"1", u"3"}},
        SpecialCase{"BracketIsNotBrace", u"[x", {{u"{x", u"1"}, {u"[X", u"2"}}, {u"2"}},
        SpecialCase{"AtIsNotBacktick", u"@", {{u"`", u"1"}, {u"@", u"2"}}, {u"2"}},
        SpecialCase{
            "NoFoldingBeyondAscii", u"\u00E4", {{u"\u00C4", u"1"}, {u"\u00E4", u"2"}}, {u"2"}},
        SpecialCase{"EmptyWantedMatchesNoNamedParameter", u"", {{u"a", u"1"}}, {}},
        SpecialCase{"EmptyValuesAreDelivered", u"k", {{u"k", u""}, {u"K", u""}}, {u"", u""}},
        SpecialCase{"NoMatch", u"id", {{u"name", u"CORP"}}, {}}),
    contest::ByLabel{});

// The callbacks of a real request print what they get, for the parent to read.
bool* PrintPair(const char16_t* pszName, const char16_t* pszValue) {
    std::cout << UTFConverter::ToUtf8(pszName) << "=" << UTFConverter::ToUtf8(pszValue) << "\n";
    return nullptr;
}

TEST(EnumCallBackProcess, PostDeliversTheQueryStringFirstThenTheBody) {
    const contest::ForkedRun run =
        contest::RunForked(contest::WebRequest("POST", "q=1&id=a", "id=b&z=2"), "id=b&z=2", [] {
            CConsoleCommon console;
            console.EnumParaCallBack(PrintPair);
            CGetParameter parameters;
            parameters.EnumParaCallBack(PrintPair);
        });
    EXPECT_EQ(run.out, "q=1\nid=a\nid=b\nz=2\nq=1\nid=a\nid=b\nz=2\n");
}

} // namespace
