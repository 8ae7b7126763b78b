/*
 * Checks that CPutStream::Send writes UTF-16 text as UTF-8 to the stream it was given, and syncs
 * that stream only when asked. A CountingStream records both the bytes written and the sync calls.
 * A forked child checks which standard stream the default constructor and the true argument each
 * write to.
 */
#include "platform/dursavel/put_stream.h"

#include "tests/dursavel/forked_run.h"
#include "tests/minnowfal/counting_streambuf.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

namespace {

struct SendCase {
    const char* label;
    const char16_t* text;
    bool bFlush;
    std::string bytes;
    // The number of sync calls the buffer must record.
    int syncs;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.label;
}

class PutStreamSend : public testing::TestWithParam<SendCase> {};

TEST_P(PutStreamSend, WritesUtf8AndFlushesOnRequest) {
    contest::CountingStream sink;
    CPutStream stream(sink.stream);
    stream.Send(GetParam().text, GetParam().bFlush);
    EXPECT_EQ(sink.buffer.bytes, GetParam().bytes);
    EXPECT_EQ(sink.buffer.syncs, GetParam().syncs);
}

// The lone low surrogate 0xDC00 becomes U+FFFD, bytes EF BF BD. An empty text still syncs when
// bFlush is set, but nullptr neither writes nor syncs.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutStreamSend,
    testing::Values(SendCase{"Ascii", u"<p>", false, "<p>", 0},
                    SendCase{"Flushed", u"<p>", true, "<p>", 1},
                    SendCase{"EmptyStillFlushes", u"", true, "", 1},
                    SendCase{"NullDoesNothing", nullptr, true, "", 0},
                    SendCase{"Accented", u"K\u00F6ln", false, "K\xC3\xB6ln", 0},
                    SendCase{"Pair", u"\U0001F600", false, "\xF0\x9F\x98\x80", 0},
                    SendCase{"LoneSurrogate", u"a\xDC00", false, "a\xEF\xBF\xBD", 0}),
    contest::ByLabel{});

TEST(PutStreamTarget, DefaultWritesStandardOutputAndTrueStandardError) {
    // Both sends happen in a child, so the test process's own standard output and error stay
    // untouched.
    const contest::ForkedRun run = contest::RunForked({}, "", [] {
        CPutStream().Send(u"out", true);
        CPutStream(true).Send(u"err", true);
    });
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "err");
}

} // namespace
