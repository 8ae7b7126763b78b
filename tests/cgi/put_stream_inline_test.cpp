#include "platform/dursavel/put_stream.h"

#include "tests/cgi/ansi_code_page.h"
#include "tests/dursavel/case_label.h"
#include "tests/minnowfal/counting_streambuf.h"

#include <ostream>

#include <gtest/gtest.h>

#include <climits>

namespace {

struct NarrowCase {
    const char* label;
    const char* text;
    std::string bytes;
    int syncs;             // one per Send
    unsigned codePage = 0; // the ANSI code page the case needs; 0 for any
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.label;
}

class PutStreamNarrow : public testing::TestWithParam<NarrowCase> {};

TEST_P(PutStreamNarrow, ConvertsThroughTheAnsiCodePage) {
    if (GetParam().codePage != 0 && GetParam().codePage != contest::AnsiCodePage()) {
        GTEST_SKIP() << "for code page " << GetParam().codePage << ", this one's is "
                     << contest::AnsiCodePage();
    }
    contest::CountingStream sink;
    CPutStream stream(sink.stream);
    EXPECT_EQ(&(stream << GetParam().text), &stream);
    EXPECT_EQ(sink.buffer.bytes, GetParam().bytes);
    EXPECT_EQ(sink.buffer.syncs, GetParam().syncs);
}

INSTANTIATE_TEST_SUITE_P(Cases, PutStreamNarrow,
                         testing::Values(NarrowCase{"NullSendsNothing", nullptr, "", 0},
                                         NarrowCase{"EmptySendsTheEmptyText", "", "", 1},
                                         NarrowCase{"Ascii", "<table>", "<table>", 1},
                                         NarrowCase{"Utf8", "K\xC3\xB6ln \xF0\x9F\x98\x80",
                                                    "K\xC3\xB6ln \xF0\x9F\x98\x80", 1, 65001},
                                         NarrowCase{"InvalidByte", "a\xFFz", "a\xEF\xBF\xBDz", 1,
                                                    65001},
                                         NarrowCase{"Windows1252", "K\xF6ln \x80 \xFF",
                                                    "K\xC3\xB6ln \xE2\x82\xAC \xC3\xBF", 1, 1252}),
                         contest::ByLabel{});

TEST(PutStreamNarrowSize, ALongTextArrivesWhole) {
    contest::CountingStream sink;
    CPutStream stream(sink.stream);
    const std::string text(100000, 'n');
    stream << text.c_str();
    EXPECT_EQ(sink.buffer.bytes, text);
}

struct WideCase {
    const char* label;
    const char16_t* text;
    std::string bytes;
    int syncs;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const WideCase& c, std::ostream* os) {
    *os << c.label;
}

class PutStreamWide : public testing::TestWithParam<WideCase> {};

TEST_P(PutStreamWide, SendsAndFlushes) {
    contest::CountingStream sink;
    CPutStream stream(sink.stream);
    EXPECT_EQ(&(stream << GetParam().text), &stream);
    EXPECT_EQ(sink.buffer.bytes, GetParam().bytes);
    EXPECT_EQ(sink.buffer.syncs, GetParam().syncs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutStreamWide,
    testing::Values(WideCase{"Null", nullptr, "", 0}, WideCase{"Empty", u"", "", 1},
                    WideCase{"Text", u"\u00E9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80", 1}),
    contest::ByLabel{});

struct IntCase {
    const char* label;
    int value;
    std::string text;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.label;
}

class PutStreamInt : public testing::TestWithParam<IntCase> {};

TEST_P(PutStreamInt, WritesSignedDecimal) {
    contest::CountingStream sink;
    CPutStream stream(sink.stream);
    EXPECT_EQ(&(stream << GetParam().value), &stream);
    EXPECT_EQ(sink.buffer.bytes, GetParam().text);
    EXPECT_EQ(sink.buffer.syncs, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PutStreamInt,
                         testing::Values(IntCase{"Zero", 0, "0"}, IntCase{"MinusOne", -1, "-1"},
                                         IntCase{"Positive", 42, "42"},
                                         IntCase{"Most", INT_MAX, "2147483647"},
                                         IntCase{"MostNegative", INT_MIN, "-2147483648"}),
                         contest::ByLabel{});

TEST(PutStreamChain, WritesInCallOrderWithOneSendEach) {
    contest::CountingStream sink;
    CPutStream stream(sink.stream);
    stream << "<td>" << u"\u00E9" << -7 << static_cast<const char*>(nullptr);
    EXPECT_EQ(sink.buffer.bytes, "<td>\xC3\xA9-7");
    EXPECT_EQ(sink.buffer.syncs, 3);
}

} // namespace
