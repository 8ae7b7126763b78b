// The system's random generator: what names that nobody may foresee are made of.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace {

TEST(RandomBytes, FillTheWholeBufferAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::array<unsigned char, 16> bytes{};
        ASSERT_TRUE(BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
        seen.emplace(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(seen.count(std::string(16, '\0')), 0u); // no buffer left as it was
}

TEST(RandomBytes, OnlyTheSystemsGeneratorIsOffered) {
    unsigned char byte = 0;
    EXPECT_FALSE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, &byte, 1, 0))); // no algorithm named
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, &byte, 0, BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
}

} // namespace
