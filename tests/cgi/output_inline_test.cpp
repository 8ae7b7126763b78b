#include "platform/minnowfal/output_stream_converter.h"

#include "tests/minnowfal/counting_streambuf.h"

#include <gtest/gtest.h>

namespace {

class OutputManipulators : public testing::Test {
protected:
    contest::CountingStream sink;
    OutputStreamConverter converter{CE_UTF8, &sink.stream};
};

TEST_F(OutputManipulators, EndlWritesOneLineFeedThenFlushesOnce) {
    EXPECT_EQ(&endl(converter), &converter);
    EXPECT_EQ(sink.buffer.bytes, "\n");
    EXPECT_EQ(sink.buffer.syncs, 1);
}

TEST_F(OutputManipulators, FlushOnlyFlushes) {
    EXPECT_EQ(&flush(converter), &converter);
    EXPECT_EQ(sink.buffer.bytes, "");
    EXPECT_EQ(sink.buffer.syncs, 1);
}

TEST_F(OutputManipulators, StreamedInBetweenTexts) {
    converter << u"{" << endl << u"}" << flush;
    EXPECT_EQ(sink.buffer.bytes, "{\n}");
    EXPECT_EQ(sink.buffer.syncs, 2);
}

OutputStreamConverter* g_handed = nullptr;
OutputStreamConverter g_other{CE_UTF8, nullptr};

OutputStreamConverter& ReturnAnother(OutputStreamConverter& converter) {
    g_handed = &converter;
    converter << "m";
    return g_other;
}

TEST_F(OutputManipulators, AManipulatorGetsTheConverterAndItsResultIsIgnored) {
    OutputStreamConverter& result = converter << ReturnAnother;
    EXPECT_EQ(g_handed, &converter);
    EXPECT_EQ(&result, &converter);
    EXPECT_EQ(sink.buffer.bytes, "m");
}

TEST_F(OutputManipulators, ANullManipulatorDoesNothing) {
    EXPECT_EQ(&(converter << static_cast<OutputStreamConverter::Manipulator>(nullptr)), &converter);
    EXPECT_EQ(sink.buffer.bytes, "");
    EXPECT_EQ(sink.buffer.syncs, 0);
}

} // namespace
