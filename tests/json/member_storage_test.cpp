// How Arrays and Objects hold their entries: references that stay valid while the
// container grows, key order whatever the order of the stores, and moves that hand a
// subtree over without copying it.
#include "json/styled_writer.h"
#include "json/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json::Value;
using Json::ValueKind;

// Pads to four digits so that text order matches numeric order up to 9999: 7 becomes "k0007" and
// 42 becomes "k0042". Longer numbers are left unpadded.
std::u16string keyOf(int n) {
    const std::string digits = std::to_string(n);
    return u"k" + std::u16string(4 - std::min<std::size_t>(digits.size(), 4), u'0') +
           std::u16string(digits.begin(), digits.end());
}

// Stores in the given order, keeping a reference to each stored member; every reference
// must still reach its own member after all the later stores.
void expectStableMembers(const std::vector<int>& order) {
    Value object;
    std::vector<std::pair<int, Value*>> stored;
    for (const int n : order) {
        // operator[] creates the member the first time; the reference is kept across all the later
        // stores.
        Value& member = object[keyOf(n).c_str()];
        member = Value(n);
        stored.emplace_back(n, &member);
    }
    for (const auto& [n, member] : stored) {
        EXPECT_EQ(member->getInt(), n);
        // Compares addresses: a later lookup must reach the same member, not a relocated copy of
        // it.
        EXPECT_EQ(member, &object[keyOf(n).c_str()]);
    }
    std::vector<std::u16string> expected;
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (const int n : sorted)
        expected.push_back(keyOf(n));
    // memberNames lists the keys in sorted order, whatever order they were stored in.
    EXPECT_EQ(object.memberNames(), expected);
}

TEST(MemberStorage, ReferencesSurviveStoresInKeyOrder) {
    std::vector<int> order(300);
    std::iota(order.begin(), order.end(), 0);
    expectStableMembers(order);
}

TEST(MemberStorage, ReferencesSurviveStoresInReverseOrder) {
    std::vector<int> order(300);
    // Filling through reverse iterators stores 299 first and 0 last, so each new key sorts before
    // all the earlier ones.
    std::iota(order.rbegin(), order.rend(), 0);
    expectStableMembers(order);
}

TEST(MemberStorage, ReferencesSurviveStoresInMixedOrder) {
    std::vector<int> order(300);
    std::iota(order.begin(), order.end(), 0);
    // A fixed seed of 12 gives the same shuffled order on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(12));
    expectStableMembers(order);
}

TEST(MemberStorage, ElementReferencesSurviveAppends) {
    Value array(ValueKind::Array);
    // 5000 appends take the array through many growth steps; the first element's address must
    // never change.
    Value& first = array.append(Value(u"first"));
    for (int i = 1; i < 5000; ++i)
        array.append(Value(i));
    EXPECT_EQ(&array[0u], &first);
    EXPECT_EQ(std::u16string(first.getText()), u"first");
    EXPECT_EQ(array.size(), 5000u);
    EXPECT_EQ(array[4999u].getInt(), 4999);
}

TEST(MemberStorage, IndexesStoredOutOfOrderReadInIndexOrder) {
    // Storing index 9 makes the size 10. The unstored slots read as Null with an int of 0.
    Value array;
    for (const unsigned i : {7u, 2u, 9u, 0u, 5u})
        array[i] = Value(static_cast<int>(i) * 10);
    EXPECT_EQ(array.size(), 10u);
    for (unsigned i = 0; i < 10; ++i) {
        // std::as_const selects the const operator[], which reads a slot without storing anything
        // into it.
        const Value& element = std::as_const(array)[i];
        const bool stored = i == 7 || i == 2 || i == 9 || i == 0 || i == 5;
        EXPECT_EQ(element.kind(), stored ? ValueKind::Int : ValueKind::Null) << i;
        EXPECT_EQ(element.getInt(), stored ? static_cast<int>(i) * 10 : 0) << i;
    }
    Json::StyledWriter writer;
    EXPECT_EQ(writer.write(array), u"[ 0, null, 20, null, null, 50, null, 70, null, 90 ]\n");
}

TEST(MemberStorage, CopyOfAMixedOrderObjectKeepsKeyOrder) {
    Value object;
    for (const char16_t* key : {u"b", u"d", u"a", u"c"})
        object[key] = Value(key);
    // The copy is taken after the mixed-order stores. Changing the original afterwards leaves the
    // copy's "a" a string, which shows that the copy is deep.
    const Value copy(object);
    EXPECT_EQ(copy.memberNames(), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
    for (const char16_t* key : {u"a", u"b", u"c", u"d"})
        EXPECT_EQ(std::u16string(copy[key].getText()), key);
    object[u"a"] = Value(1);
    EXPECT_EQ(copy[u"a"].kind(), ValueKind::String);
}

// --- Moves -----------------------------------------------------------------------------

TEST(Move, HandsTheSubtreeOverAndLeavesNull) {
    Value node;
    node[u"NAME"] = Value(u"CORP");
    // The buffer address is taken before the move and compared afterwards.
    const char16_t* text = node[u"NAME"].getText();
    Value moved(std::move(node));
    EXPECT_EQ(node.kind(), ValueKind::Null);   // NOLINT: a moved-from value is a Null
    EXPECT_EQ(moved[u"NAME"].getText(), text); // the same buffer: nothing was copied
}

TEST(Move, AssignmentReleasesTheOldContent) {
    Value target(u"old");
    Value source(ValueKind::Array);
    source.append(Value(1));
    target = std::move(source);
    EXPECT_EQ(target.kind(), ValueKind::Array);
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(source.kind(), ValueKind::Null); // NOLINT
}

TEST(Move, AppendTakesTheValueWithoutCopying) {
    Value array(ValueKind::Array);
    Value text(u"LAB");
    const char16_t* buffer = text.getText();
    Value& stored = array.append(std::move(text));
    EXPECT_EQ(stored.getText(), buffer);
    EXPECT_EQ(text.kind(), ValueKind::Null); // NOLINT
}

TEST(Move, AppendingAnElementOfTheSameArray) {
    Value array(ValueKind::Array);
    array.append(Value(u"a"));
    // The element is moved out of the same array that is growing. The new element must hold "a"
    // and the old slot must be left Null.
    array.append(std::move(array[0u]));
    EXPECT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0u].kind(), ValueKind::Null);
    EXPECT_EQ(std::u16string(array[1u].getText()), u"a");
}

// --- Writing in pieces ---------------------------------------------------------------

Value responseOf(int names, const std::u16string& name) {
    // Builds a RESPONSE/NODES tree of `names` identical nodes by moving each node in, with ERROR
    // stored last.
    Value nodes(ValueKind::Array);
    for (int i = 0; i < names; ++i) {
        Value node;
        node[u"NAME"] = Value(name.c_str());
        nodes.append(std::move(node));
    }
    Value root;
    root[u"RESPONSE"][u"NODES"] = std::move(nodes);
    root[u"ERROR"][u"ERROR_CODE"] = Value(0);
    return root;
}

struct PieceCase {
    const char* name;
    Value root;
    // The piece size handed to writeTo.
    std::size_t pieceUnits;
};

TEST(WriteTo, PiecesMakeTheSameTextAndNeverSplitAPair) {
    Value scalars(ValueKind::Array);
    for (int i = 0; i < 5; ++i)
        scalars.append(Value(i));
    std::vector<PieceCase> cases;
    cases.push_back({"Scalar", Value(5), 1});
    cases.push_back({"OneLineArray", std::move(scalars), 1});
    cases.push_back({"SmallPieces", responseOf(40, u"Z\u00DCRICH"), 1});
    // Each emoji is a surrogate pair, so cuts every 7 units keep landing inside pairs unless the
    // writer moves them.
    cases.push_back({"PairsAtEveryCut", responseOf(300, u"\U0001F600\U0001F600"), 7});
    cases.push_back({"LargePieces", responseOf(3000, u"DOMAIN"), 4096});
    cases.push_back({"OnePiece", responseOf(3, u"CORP"), 1 << 20});
    Json::StyledWriter writer;
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string joined;
        std::size_t pieces = 0;
        bool pairSplit = false;
        writer.writeTo(
            c.root,
            [&](const std::u16string& piece) {
                ++pieces;
                joined += piece;
                // A piece that ends on a high surrogate (0xD800 to 0xDBFF) would separate that
                // pair from its low half.
                pairSplit = pairSplit || (!piece.empty() && piece.back() >= 0xD800 &&
                                          piece.back() <= 0xDBFF);
            },
            c.pieceUnits);
        const std::u16string whole = writer.write(c.root);
        EXPECT_TRUE(joined == whole) << "pieces differ from the whole text at code unit "
                                     << std::mismatch(joined.begin(), joined.end(), whole.begin(),
                                                      whole.end())
                                                .first -
                                            joined.begin();
        EXPECT_FALSE(pairSplit);
        // The lower bound lets a piece run up to 64 units past pieceUnits. For example, 40000
        // units in 4096-unit pieces must arrive in at least 40000 / 4160 = 9 pieces.
        EXPECT_GE(pieces, std::max<std::size_t>(1, joined.size() / (c.pieceUnits + 64)));
    }
}

} // namespace
