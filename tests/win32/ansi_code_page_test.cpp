// The system converts through the ANSI code page; on this layer that page is UTF-8, so
// every name survives the round trip.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(AnsiCodePage, IsUtf8Here) {
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::u16string wide = u"caf\u00E9 \u20AC \U0001F600";
    char16_t toWide[32] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8.c_str(), -1, toWide, 32),
              static_cast<int>(wide.size() + 1));
    EXPECT_EQ(std::u16string(toWide), wide);
    char toNarrow[32] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, toNarrow, 32, nullptr, nullptr),
              static_cast<int>(utf8.size() + 1));
    EXPECT_EQ(std::string(toNarrow), utf8);
}

} // namespace
