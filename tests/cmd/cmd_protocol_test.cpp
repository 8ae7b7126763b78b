#include "cmd/cmd_protocol.h"

#include <ostream>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One callback report of the tokenizer.
struct Token {
    std::int32_t start;
    std::int32_t length;
    std::u16string text;
    bool operator==(const Token&) const = default;
};

void RecordToken(void* context, const std::u16string& text, std::int32_t start,
                 std::int32_t length) {
    auto* tokens = static_cast<std::vector<Token>*>(context);
    tokens->push_back({start, length, start < 0 ? u"" : text.substr(start, length)});
}

constexpr Token kEnd{-1, -1, u""};

// Calls GetNextToken `calls` times and returns every report.
std::vector<Token> Split(CCmdProtocol& record, int calls) {
    std::vector<Token> tokens;
    for (int i = 0; i < calls; ++i) {
        record.GetNextToken(RecordToken, &tokens);
    }
    return tokens;
}

std::ostream& operator<<(std::ostream& out, const Token& token) {
    return out << "{" << token.start << "," << token.length << "," << token.text.size() << "}";
}

TEST(CCmdProtocolBuild, EmptyConstructorStartsClean) {
    CCmdProtocol record(nullptr);
    EXPECT_EQ(record.m_strSeparator, u"\t");
    EXPECT_TRUE(record.m_strText.empty());
    EXPECT_GE(record.m_strText.capacity(), 1024u);
    EXPECT_EQ(record.m_nPos, 0);
    EXPECT_EQ(record.m_pStream, nullptr);
    EXPECT_TRUE(record.m_bFirstField);
    EXPECT_EQ(record.m_bMatchWhole, 0);
}

TEST(CCmdProtocolBuild, JoinsFieldsWithOneSeparatorBetweenEachTwo) {
    struct Case {
        const char* name;
        std::vector<const char16_t*> fields;
        std::u16string expected;
    };
    const Case cases[] = {
        {"two fields", {u"A", u"B"}, u"A\tB"},
        {"one field", {u"A"}, u"A"},
        {"null first field", {nullptr, u"x"}, u"\tx"},
        {"null only", {nullptr}, u""},
        {"null in the middle", {u"a", nullptr, u"b"}, u"a\t\tb"},
        {"empty in the middle", {u"a", u"", u"b"}, u"a\t\tb"},
        {"empty last", {u"a", u""}, u"a\t"},
        {"tab inside a field goes out unchanged", {u"a\tb", u"c\n"}, u"a\tb\tc\n"},
    };
    for (const Case& c : cases) {
        CCmdProtocol record(nullptr);
        for (const char16_t* field : c.fields) {
            record.AddField(field);
        }
        EXPECT_EQ(record.m_strText, c.expected) << c.name;
        EXPECT_FALSE(record.m_bFirstField) << c.name;
    }
}

TEST(CCmdProtocolBuild, ExplicitLengthTakesThatManyCharacters) {
    CCmdProtocol record(nullptr);
    record.AddField(u"abcdef", 3).AddField(u"xyz", 0).AddField(u"q");
    EXPECT_EQ(record.m_strText, u"abc\t\tq");
}

TEST(CCmdProtocolBuild, UsesAReplacedSeparator) {
    CCmdProtocol record(nullptr);
    record.m_strSeparator = u"::";
    record.AddField(u"a").AddField(u"b").AddInt(1);
    EXPECT_EQ(record.m_strText, u"a::b::1");
}

TEST(CCmdProtocolBuild, IntegerFieldsArePlainDecimal) {
    struct Case {
        bool isSigned;
        std::int64_t value;
        std::u16string expected;
    };
    const Case cases[] = {
        {true, -5, u"-5"},
        {true, 0, u"0"},
        {true, 42, u"42"},
        {true, INT_MIN, u"-2147483648"},
        {true, INT_MAX, u"2147483647"},
        {false, 0, u"0"},
        {false, UINT_MAX, u"4294967295"},
        {false, 2147483648u, u"2147483648"},
    };
    for (const Case& c : cases) {
        CCmdProtocol record(nullptr);
        record.AddField(u"N");
        if (c.isSigned) {
            record.AddInt(static_cast<std::int32_t>(c.value));
        } else {
            record.AddUInt(static_cast<std::uint32_t>(c.value));
        }
        EXPECT_EQ(record.m_strText, u"N\t" + c.expected) << c.value;
    }
}

TEST(CCmdProtocolBuild, CallsChainAndAllReturnTheRecord) {
    CCmdProtocol record(nullptr);
    CCmdProtocol& same = record.AddField(u"LOG_WRITE").AddInt(-1).AddUInt(7).AddField(nullptr);
    EXPECT_EQ(&same, &record);
    EXPECT_EQ(record.m_strText, u"LOG_WRITE\t-1\t7\t");
}

// The growth test counts the separator even before the first field: a first field that
// exactly fills the reserved room still doubles it.
TEST(CCmdProtocolBuild, GrowthDoublesWhenSeparatorAndFieldDoNotFit) {
    struct Case {
        std::size_t fieldLength;
        bool doubles;
    };
    const Case cases[] = {{1023, false}, {1024, true}, {1500, true}};
    for (const Case& c : cases) {
        CCmdProtocol record(nullptr);
        const std::size_t before = record.m_strText.capacity();
        const std::u16string field(c.fieldLength, u'z');
        record.AddField(field.c_str());
        EXPECT_EQ(record.m_strText, field);
        if (c.doubles) {
            EXPECT_GE(record.m_strText.capacity(), 2 * before) << c.fieldLength;
        } else {
            EXPECT_EQ(record.m_strText.capacity(), before) << c.fieldLength;
        }
    }
}

TEST(CCmdProtocolText, ByteCountIsHalvedAndNulEndedTextRunsToItsNul) {
    const char16_t text[] = u"abcd";
    struct Case {
        std::uint32_t byteCount;
        std::u16string expected;
    };
    const Case cases[] = {
        {6, u"abc"}, {5, u"ab"}, {8, u"abcd"}, {1, u""}, {0, u""}, {0xFFFFFFFF, u"abcd"},
    };
    for (const Case& c : cases) {
        CCmdProtocol record(text, c.byteCount, nullptr);
        EXPECT_EQ(record.m_strText, c.expected) << c.byteCount;
        EXPECT_EQ(record.m_strSeparator, u"\t");
        EXPECT_EQ(record.m_nPos, 0);
        EXPECT_EQ(record.m_bMatchWhole, 0);
        EXPECT_EQ(record.m_bFirstField, c.expected.empty()) << c.byteCount;
    }
}

TEST(CCmdProtocolText, ByteCountKeepsEmbeddedNuls) {
    const char16_t text[] = {u'a', u'\0', u'b'};
    CCmdProtocol record(text, 6, nullptr);
    EXPECT_EQ(record.m_strText, std::u16string(text, 3));
}

TEST(CCmdProtocolText, AppendingToAnExistingText) {
    CCmdProtocol over(u"x", 0xFFFFFFFF, nullptr);
    over.AddField(u"y");
    EXPECT_EQ(over.m_strText, u"x\ty");

    CCmdProtocol empty(u"", 0xFFFFFFFF, nullptr);
    empty.AddField(u"y");
    EXPECT_EQ(empty.m_strText, u"y");
}

struct SplitCase {
    const char* name;
    std::u16string text;
    std::u16string separator;
    std::int32_t matchWhole;
    std::vector<Token> expected; // every report, the first end report included
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class CCmdProtocolSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(CCmdProtocolSplit, ReportsTokensThenTheEndForEver) {
    const SplitCase& c = GetParam();
    CCmdProtocol record(c.text.data(), static_cast<std::uint32_t>(c.text.size() * 2), nullptr);
    record.m_strSeparator = c.separator;
    record.m_bMatchWhole = c.matchWhole;
    // Two more calls than expected: the end must repeat and m_nPos must stay put.
    std::vector<Token> got = Split(record, static_cast<int>(c.expected.size()) + 2);
    std::vector<Token> want = c.expected;
    want.push_back(kEnd);
    want.push_back(kEnd);
    EXPECT_EQ(got, want);
    EXPECT_EQ(record.m_nPos, static_cast<std::int32_t>(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CCmdProtocolSplit,
    testing::Values(
        SplitCase{"two_lines", u"A\nB", u"\n", 0, {{0, 1, u"A"}, {2, 1, u"B"}, kEnd}},
        SplitCase{"trailing_separator", u"A\nB\n", u"\n", 0, {{0, 1, u"A"}, {2, 1, u"B"}, kEnd}},
        SplitCase{"adjacent_separators",
                  u"A\n\nB",
                  u"\n",
                  0,
                  {{0, 1, u"A"}, {2, 0, u""}, {3, 1, u"B"}, kEnd}},
        SplitCase{"empty_text", u"", u"\n", 0, {kEnd}},
        SplitCase{"lone_separator", u"\n", u"\n", 0, {{0, 0, u""}, kEnd}},
        SplitCase{"leading_separator", u"\nA", u"\n", 0, {{0, 0, u""}, {1, 1, u"A"}, kEnd}},
        SplitCase{"no_separator", u"ABC", u"\n", 0, {{0, 3, u"ABC"}, kEnd}},
        SplitCase{"crlf_any_character",
                  u"A\r\nB",
                  u"\r\n",
                  0,
                  {{0, 1, u"A"}, {2, 0, u""}, {3, 1, u"B"}, kEnd}},
        SplitCase{"crlf_whole", u"A\r\nB", u"\r\n", 1, {{0, 1, u"A"}, {3, 1, u"B"}, kEnd}},
        SplitCase{"whole_ignores_a_lone_part",
                  u"A\rB\r\nC",
                  u"\r\n",
                  1,
                  {{0, 3, u"A\rB"}, {5, 1, u"C"}, kEnd}},
        SplitCase{"tab_default",
                  u"LOG\t1\t\tx",
                  u"\t",
                  0,
                  {{0, 3, u"LOG"}, {4, 1, u"1"}, {6, 0, u""}, {7, 1, u"x"}, kEnd}},
        SplitCase{"emptied_separator_gives_the_rest", u"A\nB", u"", 1, {{0, 3, u"A\nB"}, kEnd}}),
    [](const testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

TEST(CopyTokenToBuffer, CopiesCutsAndEnds) {
    const std::u16string text = u"0123456789\nAB";
    struct Case {
        const char* name;
        std::int32_t capacity;
        std::int32_t start;
        std::int32_t length;
        std::u16string expected;
    };
    const Case cases[] = {
        {"cut to capacity - 1", 4, 0, 10, u"012"},
        {"fits exactly", 11, 0, 10, u"0123456789"},
        {"length equal to capacity is cut", 10, 0, 10, u"012345678"},
        {"inner token", 8, 11, 2, u"AB"},
        {"empty token", 8, 10, 0, u""},
        {"end of text", 8, -1, -1, u""},
        {"capacity one holds only the NUL", 1, 0, 10, u""},
        {"length past the text is kept inside it", 32, 11, 50, u"AB"},
    };
    for (const Case& c : cases) {
        std::u16string storage(40, u'#');
        TokenBuffer token{storage.data(), c.capacity};
        CopyTokenToBuffer(&token, text, c.start, c.length);
        EXPECT_EQ(std::u16string(storage.c_str()), c.expected) << c.name;
        // Nothing past the NUL is touched.
        EXPECT_EQ(storage.find_first_not_of(u'#', c.expected.size() + 1), std::u16string::npos)
            << c.name;
    }
}

TEST(CopyTokenToBuffer, NoRoomWritesNothing) {
    const std::u16string text = u"abc";
    for (std::int32_t capacity : {0, -1, INT_MIN}) {
        char16_t cell = u'#';
        TokenBuffer token{&cell, capacity};
        CopyTokenToBuffer(&token, text, 0, 3);
        CopyTokenToBuffer(&token, text, -1, -1);
        EXPECT_EQ(cell, u'#') << capacity;
    }
}

TEST(CopyTokenToBuffer, SplitsALineReplyTheQueryWay) {
    const std::u16string reply = u"CORP\nLAB\n\nIGNORED\n";
    CCmdProtocol record(reply.data(), static_cast<std::uint32_t>(reply.size() * 2), nullptr);
    record.m_strSeparator.assign(1, u'\n'); // not = u"\n": GCC 12 at -O3 sees an overflow
    std::vector<std::u16string> names;
    char16_t name[260];
    for (;;) {
        TokenBuffer token{name, 260};
        record.GetNextToken(CopyTokenToBuffer, &token);
        if (name[0] == u'\0') {
            break;
        }
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"CORP", u"LAB"}));
}

} // namespace
