/*
 * Checks how MemberKey orders and copies its keys. A key is either text held under an Ownership
 * mode or a signed integer index. Each ordering case is run in both directions, and the test
 * checks that == holds exactly when neither key orders first. The copy cases check, through both
 * copy construction and copy assignment, which copies keep pointing at the original text buffer.
 */
#include "json/member_key.h"

#include "tests/json/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Json::MemberKey;
using Ownership = MemberKey::Ownership;

// Borrowed keys point at the caller's text; the literals used here last for the whole run.
MemberKey name(const char16_t* text) {
    return MemberKey(text, Ownership::Borrowed);
}

struct OrderCase {
    const char* name;
    MemberKey lhs;
    MemberKey rhs;
    bool less;
    bool greater;
};

PELLORIN_PRINT_CASE_AS_NAME(OrderCase)

class KeyComparison : public testing::TestWithParam<OrderCase> {};

TEST_P(KeyComparison, OrdersBothWays) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(c.lhs < c.rhs, c.less);
    EXPECT_EQ(c.rhs < c.lhs, c.greater);
    // Equality has to match the ordering: equal exactly when neither key is less.
    EXPECT_EQ(c.lhs == c.rhs, !c.less && !c.greater);
}

// Text is compared by unsigned UTF-16 code units, so U+8000 sorts after "A", and U+1F600 (whose
// first unit is a high surrogate) sorts before U+FF01 even though its code point is larger. Every
// index sorts before every text key, the empty text included.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyComparison,
    testing::Values(
        OrderCase{"EqualTexts", name(u"ERROR"), name(u"ERROR"), false, false},
        OrderCase{"PrefixFirst", name(u"ERROR"), name(u"ERROR_CODE"), true, false},
        OrderCase{"EmptyFirst", name(u""), name(u"A"), true, false},
        OrderCase{"FirstDifferenceDecides", name(u"ERROR_CODE"), name(u"RESPONSE"), true, false},
        OrderCase{"UpperBeforeLower", name(u"Name"), name(u"name"), true, false},
        OrderCase{"UnsignedCodeUnits", name(u"A"), name(u"\u8000"), true, false},
        OrderCase{"SurrogateBeforeFF01", name(u"\U0001F600"), name(u"\uff01"), true, false},
        OrderCase{"OwnershipDoesNotMatter", MemberKey(u"a", Ownership::Owned),
                  MemberKey(u"a", Ownership::CopyOnStore), false, false},
        OrderCase{"SignedIndexes", MemberKey(-1), MemberKey(0), true, false},
        OrderCase{"EqualIndexes", MemberKey(7), MemberKey(7), false, false},
        OrderCase{"IndexBeforeText", MemberKey(INT32_MAX), name(u""), true, false}),
    pellorin_test::caseName<OrderCase>);

struct CopyCase {
    const char* name;
    Ownership original;
    Ownership copied;
    bool sharesText;
};

PELLORIN_PRINT_CASE_AS_NAME(CopyCase)

class KeyCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(KeyCopy, CopiesByOwnership) {
    const CopyCase& c = GetParam();
    const char16_t text[] = u"NODES";
    const MemberKey original(text, c.original);
    for (const MemberKey& copy :
         {MemberKey(original), MemberKey(u"x", Ownership::Borrowed) = original}) {
        EXPECT_EQ(copy.getOwnership(), c.copied);
        // A pointer comparison: it holds only when the copy reads the very same buffer as the
        // original.
        EXPECT_EQ(copy.getText() == original.getText(), c.sharesText);
        EXPECT_EQ(std::u16string(copy.getText()), u"NODES");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, KeyCopy,
                         testing::Values(CopyCase{"BorrowedStaysBorrowed", Ownership::Borrowed,
                                                  Ownership::Borrowed, true},
                                         CopyCase{"OwnedCopiesItsText", Ownership::Owned,
                                                  Ownership::Owned, false},
                                         CopyCase{"CopyOnStoreBecomesOwned", Ownership::CopyOnStore,
                                                  Ownership::Owned, false}),
                         pellorin_test::caseName<CopyCase>);

TEST(KeyCopy, OwnedKeyOutlivesTheCallersText) {
    std::u16string text = u"ERROR";
    const MemberKey owned(text.c_str(), Ownership::Owned);
    // Overwriting the source after construction shows that an Owned key keeps a text buffer of its
    // own.
    text.assign(100, u'x');
    EXPECT_EQ(std::u16string(owned.getText()), u"ERROR");
}

TEST(KeyCopy, IndexKeysCopyTheirIndex) {
    const MemberKey original(-5);
    const MemberKey copy(original);
    EXPECT_TRUE(copy.isIndex());
    EXPECT_EQ(copy.getIndex(), -5);
    // An index key carries no text, so getText gives null.
    EXPECT_EQ(copy.getText(), nullptr);
}

} // namespace
