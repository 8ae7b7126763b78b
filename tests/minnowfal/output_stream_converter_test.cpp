#include "platform/minnowfal/output_stream_converter.h"

#include "platform/minnowfal/utf_converter.h"
#include "tests/minnowfal/counting_streambuf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ConverterTest : public testing::Test {
protected:
    contest::CountingStream sink;
    OutputStreamConverter converter{CE_UTF8, &sink.stream};
};

TEST_F(ConverterTest, WritesWideTextsAsUtf8InCallOrder) {
    converter << u"Content-type: text/plain;charset=utf-8\n"
              << u"\"NAME\" : \"K\u00F6ln\U0001D11E\"";
    EXPECT_EQ(sink.buffer.bytes, "Content-type: text/plain;charset=utf-8\n"
                                 "\"NAME\" : \"K\xC3\xB6ln\xF0\x9D\x84\x9E\"");
    EXPECT_EQ(converter.BytesWritten(), sink.buffer.bytes.size());
    EXPECT_EQ(sink.buffer.syncs, 0);
}

TEST_F(ConverterTest, LoneSurrogatesBecomeReplacementCharacters) {
    converter << u"x\xD800y\xDC00";
    EXPECT_EQ(sink.buffer.bytes, "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST_F(ConverterTest, EachTextIsConvertedOnItsOwn) {
    // Halves of one pair in two calls are two lone surrogates.
    converter << u"\xD83D" << u"\xDE00";
    EXPECT_EQ(sink.buffer.bytes, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ConverterTest, NarrowTextIsWrittenAsItStands) {
    converter << "caf\xC3\xA9 \xFF\n";
    EXPECT_EQ(sink.buffer.bytes, "caf\xC3\xA9 \xFF\n");
}

TEST_F(ConverterTest, NullTextsWriteNothing) {
    converter << static_cast<const char16_t*>(nullptr) << static_cast<const char*>(nullptr);
    EXPECT_EQ(sink.buffer.bytes, "");
    EXPECT_EQ(sink.buffer.syncs, 0);
}

TEST_F(ConverterTest, FlushFlushesTheStreamOnce) {
    converter << u"a";
    converter.flush();
    EXPECT_EQ(sink.buffer.syncs, 1);
    EXPECT_EQ(sink.buffer.bytes, "a");
}

TEST_F(ConverterTest, AFailedStreamIsNotCountedAsWritten) {
    sink.stream.setstate(std::ios::badbit);
    converter << u"lost";
    EXPECT_EQ(converter.BytesWritten(), 0u);
}

TEST(ConverterWithoutStream, SwallowsEverything) {
    OutputStreamConverter converter(CE_UTF8, nullptr);
    converter << u"text" << "text";
    converter.flush();
    EXPECT_EQ(converter.BytesWritten(), 0u);
}

TEST(ConverterSelector, AnUnknownSelectorStillWritesUtf8) {
    contest::CountingStream sink;
    OutputStreamConverter converter(static_cast<CharEncoding>(1), &sink.stream);
    converter << u"\u00E9";
    EXPECT_EQ(sink.buffer.bytes, "\xC3\xA9");
}

} // namespace

namespace {

// A long text is converted in pieces: whatever place a pair takes, the bytes are those of the
// whole text converted at once, and a pair is never taken for two lone halves.
TEST(ConverterLongText, PairsAtEveryPlaceNearAPieceBoundaryStayWhole) {
    for (std::size_t at = 4090; at < 4100; ++at) {
        std::u16string text(9000, u'a');
        text[at] = u'\xD834';
        text[at + 1] = u'\xDD1E';
        text[8000] = u'\xD800'; // a lone half far from the pair
        contest::CountingStream sink;
        OutputStreamConverter converter(CE_UTF8, &sink.stream);
        converter << text.c_str();
        EXPECT_EQ(sink.buffer.bytes, UTFConverter::ToUtf8(text)) << "pair at " << at;
        EXPECT_EQ(sink.buffer.bytes.size(), 8997u + 4u + 3u) << "pair at " << at;
        EXPECT_EQ(converter.BytesWritten(), sink.buffer.bytes.size());
    }
}

} // namespace
