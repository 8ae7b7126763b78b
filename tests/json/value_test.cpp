/*
 * Behavioural tests for Json::Value, covering member-name order and ownership, non-const access
 * that inserts, deep copies, and const lookups that fall back to Json::sharedNull. They also cover
 * array reads in any order, append and size, construction of each kind, and the exceptions raised
 * on misuse. Most checks render a tree with layout before and after an operation and compare the
 * texts, so a change anywhere in the tree shows up. Each group is a table of named case structs
 * run by one parameterized test.
 */
#include "json/styled_writer.h"
#include "json/value.h"

#include "tests/json/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json::Value;
using Json::ValueKind;

// Serves as a whole-tree fingerprint: the StyledWriter text, which by the expectations here ends
// with a newline.
std::u16string layout(const Value& value) {
    return Json::StyledWriter().write(value);
}

// --- Key order and replacement -------------------------------------------------------

struct KeyOrderCase {
    const char* name;
    std::vector<std::u16string> stored; // stored in this order; each stores its position
    std::vector<std::u16string> expected;
};

PELLORIN_PRINT_CASE_AS_NAME(KeyOrderCase)

class KeyOrder : public testing::TestWithParam<KeyOrderCase> {};

// The loop stores each position i under stored[i], so a repeated key keeps its later position;
// memberNames must come back in UTF-16 code-unit order with duplicates merged.
TEST_P(KeyOrder, MembersFollowKeyOrderAndTheLastStoreWins) {
    const KeyOrderCase& c = GetParam();
    Value object;
    for (std::size_t i = 0; i < c.stored.size(); ++i)
        object[c.stored[i].c_str()] = Value(static_cast<int>(i));

    EXPECT_EQ(object.kind(), ValueKind::Object);
    EXPECT_EQ(object.memberNames(), c.expected);
    EXPECT_EQ(object.size(), c.expected.size());
    for (const std::u16string& key : c.expected) {
        // Searching from rbegin finds the last store of the key, and its distance to rend minus
        // one is its forward index: for stored {A, B, A} and key A the distance is 3, giving
        // position 2.
        const auto lastStore = std::find(c.stored.rbegin(), c.stored.rend(), key);
        const auto position = std::distance(lastStore, c.stored.rend()) - 1;
        // std::as_const selects the const operator[], so checking a value can never insert a
        // member.
        EXPECT_EQ(std::as_const(object)[key.c_str()].getInt(), position);
    }
}

// Keys order by code units, so a key that is a prefix of another sorts first, and the empty key
// sorts before all others. 'N' (0x4E) sorts before 'a' (0x61) and 'n' (0x6E), giving NAME, then
// Name, then name.
INSTANTIATE_TEST_SUITE_P(
    Objects, KeyOrder,
    testing::Values(
        KeyOrderCase{"ResponseThenError", {u"RESPONSE", u"ERROR"}, {u"ERROR", u"RESPONSE"}},
        KeyOrderCase{"PrefixFirst",
                     {u"RESPONSE", u"ERROR_CODE", u"ERROR"},
                     {u"ERROR", u"ERROR_CODE", u"RESPONSE"}},
        KeyOrderCase{"UpperCaseFirst", {u"name", u"Name", u"NAME"}, {u"NAME", u"Name", u"name"}},
        KeyOrderCase{"EmptyKeyFirst", {u"a", u""}, {u"", u"a"}},
        // Code units compare unsigned: U+8000 is not negative.
        KeyOrderCase{
            "HighCodeUnitsLast", {u"\u8000", u"z", u"\u00e9"}, {u"z", u"\u00e9", u"\u8000"}},
        // By code unit, not code point: a surrogate (D83D) sorts before U+FF01.
        KeyOrderCase{
            "SurrogatesByCodeUnit", {u"\uff01", u"\U0001F600"}, {u"\U0001F600", u"\uff01"}},
        KeyOrderCase{"SecondStoreReplaces", {u"A", u"B", u"A"}, {u"A", u"B"}},
        KeyOrderCase{"RepeatedStores", {u"X", u"X", u"X"}, {u"X"}}),
    pellorin_test::caseName<KeyOrderCase>);

// After the first store the caller's buffer is changed to GAME. The first member must still be
// called NAME, which proves the object copied the key text; the second store adds a new member.
TEST(StoredKey, OwnsItsTextAfterTheCallersBufferChanges) {
    char16_t key[] = u"NAME";
    Value object;
    object[key] = Value(1);
    key[0] = u'G';
    object[key] = Value(2);

    EXPECT_EQ(object.memberNames(), (std::vector<std::u16string>{u"GAME", u"NAME"}));
    EXPECT_EQ(std::as_const(object)[u"NAME"].getInt(), 1);
    EXPECT_EQ(std::as_const(object)[u"GAME"].getInt(), 2);
}

// Non-const access on a Null value turns it into an object or an array and inserts a Null member
// or element; index 2 on an empty array gives size 3.
TEST(ModifyingAccess, InsertsANullMemberOrElement) {
    Value object;
    object[u"a"];
    EXPECT_EQ(object.memberNames(), std::vector<std::u16string>{u"a"});
    EXPECT_EQ(std::as_const(object)[u"a"].kind(), ValueKind::Null);

    Value array;
    array[2u];
    EXPECT_EQ(array.kind(), ValueKind::Array);
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(array[2u].kind(), ValueKind::Null);
}

// A repeated non-const access returns the same member, not a fresh insertion.
TEST(ModifyingAccess, ReturnsTheSameMemberEachTime) {
    Value object;
    Value& first = object[u"k"];
    first = Value(7);
    EXPECT_EQ(&object[u"k"], &first);
    EXPECT_EQ(object.size(), 1u);
}

// --- Deep copies ---------------------------------------------------------------------

// A tree with every kind of owned state: member names, texts, nested maps.
Value sampleTree() {
    Value root;
    root[u"text"] = Value(u"original");
    Value list(ValueKind::Array);
    list.append(Value(1));
    Value item;
    item[u"NAME"] = Value(u"CORP");
    list.append(item);
    root[u"list"] = list;
    return root;
}

struct MutationCase {
    const char* name;
    std::function<void(Value&)> mutate;
};

PELLORIN_PRINT_CASE_AS_NAME(MutationCase)

const MutationCase mutations[] = {
    {"ReplaceText", [](Value& v) { v[u"text"] = Value(u"changed"); }},
    {"AppendToNestedArray", [](Value& v) { v[u"list"].append(Value(2)); }},
    {"ChangeNestedMember", [](Value& v) { v[u"list"][1u][u"NAME"] = Value(u"LAB"); }},
    {"AddMember", [](Value& v) { v[u"added"] = Value(true); }},
    {"ReplaceSubtree", [](Value& v) { v[u"list"] = Value(3); }},
    {"ReplaceWhole", [](Value& v) { v = Value(ValueKind::Null); }},
};

class DeepCopy : public testing::TestWithParam<MutationCase> {};

// The copy must start with the same layout, and mutating it must leave the original untouched;
// every mutation must also change the copy's layout, or EXPECT_NE fails.
TEST_P(DeepCopy, CopyConstructedTreesAreIndependent) {
    const Value original = sampleTree();
    const std::u16string before = layout(original);

    Value copy(original);
    EXPECT_EQ(layout(copy), before);
    GetParam().mutate(copy);
    EXPECT_EQ(layout(original), before);
    EXPECT_NE(layout(copy), before);
}

// Assignment must replace the earlier string content entirely, and later mutations of the source
// must not reach the assigned tree.
TEST_P(DeepCopy, AssignedTreesAreIndependentBothWays) {
    Value original = sampleTree();
    const std::u16string before = layout(original);

    Value assigned(u"previous content");
    assigned = original;
    EXPECT_EQ(layout(assigned), before);
    GetParam().mutate(original);
    EXPECT_EQ(layout(assigned), before);
}

INSTANTIATE_TEST_SUITE_P(Mutations, DeepCopy, testing::ValuesIn(mutations),
                         pellorin_test::caseName<MutationCase>);

// Equal layouts alone could come from shared storage; distinct getText pointers show that each
// copy holds its own text.
TEST(DeepCopy, CopiedTextsAreSeparateBuffers) {
    const Value original = sampleTree();
    const Value copy(original);
    EXPECT_NE(copy[u"text"].getText(), original[u"text"].getText());
    EXPECT_EQ(copy.memberNames(), original.memberNames());
}

// Assigning through a reference makes source and target the same object, and the tree must come
// out unchanged.
TEST(DeepCopy, SelfAssignmentKeepsTheValue) {
    Value tree = sampleTree();
    const std::u16string before = layout(tree);
    Value& self = tree;
    tree = self;
    EXPECT_EQ(layout(tree), before);
}

// The source is a const reference into the same tree that receives it. The stored member must be
// an independent copy that keeps two elements when the list grows to three.
TEST(DeepCopy, StoringAMemberOfItselfCopiesTheSubtree) {
    Value tree = sampleTree();
    tree[u"copy"] = std::as_const(tree)[u"list"];
    tree[u"list"].append(Value(9));
    EXPECT_EQ(tree[u"copy"].size(), 2u);
    EXPECT_EQ(tree[u"list"].size(), 3u);
}

// append receives the very array it extends. The stored element must be the one-element content
// from before the call, which the layout shows as [1, [1]].
TEST(Append, AppendingAnArrayToItselfAppendsItsFormerContent) {
    Value array(ValueKind::Array);
    array.append(Value(1));
    array.append(array);
    EXPECT_EQ(layout(array), u"[\n   1,\n   [ 1 ]\n]\n");
}

// --- Read-only lookups ---------------------------------------------------------------

struct LookupCase {
    const char* name;
    std::function<Value()> build;
    std::function<const Value&(const Value&)> lookup;
};

PELLORIN_PRINT_CASE_AS_NAME(LookupCase)

Value objectWithA() {
    Value v;
    v[u"a"] = Value(1);
    return v;
}

// Holds elements only at indexes 0 and 4, leaving a gap at 1 to 3, so the size is 5.
Value arrayWithGap() {
    Value v;
    v[0u] = Value(1);
    v[4u] = Value(5);
    return v;
}

// Each lookup finds nothing: an absent key, an empty key that prefixes a stored one, a null key
// pointer, or the wrong container kind. The index cases read a gap, go past the end, exceed the
// signed range, or use -1. Under const access none of these may throw, unlike the Misuse cases.
const LookupCase lookups[] = {
    {"MissingKey", objectWithA, [](const Value& v) -> const Value& { return v[u"b"]; }},
    {"KeyThatIsAPrefix", objectWithA, [](const Value& v) -> const Value& { return v[u""]; }},
    {"NullKeyPointer", objectWithA,
     [](const Value& v) -> const Value& { return v[static_cast<const char16_t*>(nullptr)]; }},
    {"KeyOnNull", [] { return Value(); }, [](const Value& v) -> const Value& { return v[u"a"]; }},
    {"IndexOnNull", [] { return Value(); }, [](const Value& v) -> const Value& { return v[0u]; }},
    {"IndexInGap", arrayWithGap, [](const Value& v) -> const Value& { return v[2u]; }},
    {"IndexPastEnd", arrayWithGap, [](const Value& v) -> const Value& { return v[5u]; }},
    {"IndexBeyondSignedRange", arrayWithGap,
     [](const Value& v) -> const Value& { return v[4294967295u]; }},
    {"NegativeIndex", arrayWithGap, [](const Value& v) -> const Value& { return v[-1]; }},
    {"KeyOnArray", arrayWithGap, [](const Value& v) -> const Value& { return v[u"a"]; }},
    {"IndexOnObject", objectWithA, [](const Value& v) -> const Value& { return v[0u]; }},
    {"KeyOnString", [] { return Value(u"text"); },
     [](const Value& v) -> const Value& { return v[u"a"]; }},
};

class ReadOnlyLookup : public testing::TestWithParam<LookupCase> {};

// The result must be the one shared Null object, and both the searched value and that shared Null
// must be unchanged afterwards.
TEST_P(ReadOnlyLookup, ReturnsSharedNullAndChangesNothing) {
    const Value value = GetParam().build();
    const std::u16string before = layout(value);
    const ValueKind kindBefore = value.kind();

    const Value& found = GetParam().lookup(value);

    EXPECT_EQ(&found, &Json::sharedNull);
    EXPECT_EQ(found.kind(), ValueKind::Null);
    EXPECT_EQ(value.kind(), kindBefore);
    EXPECT_EQ(layout(value), before);
    EXPECT_EQ(Json::sharedNull.kind(), ValueKind::Null);
}

INSTANTIATE_TEST_SUITE_P(Lookups, ReadOnlyLookup, testing::ValuesIn(lookups),
                         pellorin_test::caseName<LookupCase>);

// array[4] passes a signed int, which must reach the same element as an unsigned index.
TEST(ReadOnlyLookup, FindsStoredMembersAndElements) {
    const Value object = objectWithA();
    const Value array = arrayWithGap();
    EXPECT_EQ(object[u"a"].getInt(), 1);
    EXPECT_EQ(array[0u].getInt(), 1);
    EXPECT_EQ(array[4].getInt(), 5);
}

// Arrays remember where the last read found its element; reads in any order, and reads
// between stores, must still find exactly what is stored.
struct ReadOrderCase {
    const char* name;
    std::vector<unsigned> stored;
    std::vector<unsigned> reads;
};
PELLORIN_PRINT_CASE_AS_NAME(ReadOrderCase)

class IndexReads : public testing::TestWithParam<ReadOrderCase> {};

// Each stored index holds index + 100, and an unstored index must give sharedNull, which reads as
// 0 through getInt.
TEST_P(IndexReads, FindStoredElementsInAnyOrder) {
    const ReadOrderCase& c = GetParam();
    Value array(ValueKind::Array);
    for (const unsigned index : c.stored)
        array[index] = Value(static_cast<int>(index) + 100);
    const Value& reader = array;
    for (const unsigned index : c.reads) {
        const bool stored = std::find(c.stored.begin(), c.stored.end(), index) != c.stored.end();
        const Value& found = reader[index];
        EXPECT_EQ(&found == &Json::sharedNull, !stored) << "index " << index;
        EXPECT_EQ(found.getInt(), stored ? static_cast<int>(index) + 100 : 0) << "index " << index;
    }
}

// Reads go forward, backward, repeat, skip, and cross gaps and the end. This moves the remembered
// position both ways and lands it on missing indexes.
INSTANTIATE_TEST_SUITE_P(
    Sequences, IndexReads,
    testing::Values(ReadOrderCase{"Forward", {0, 1, 2, 3}, {0, 1, 2, 3, 4}},
                    ReadOrderCase{"Backward", {0, 1, 2, 3}, {3, 2, 1, 0}},
                    ReadOrderCase{"RepeatedAndSkipping", {0, 1, 2, 3, 4}, {1, 1, 3, 0, 4, 4, 2}},
                    ReadOrderCase{"AcrossGaps", {0, 2, 5}, {0, 1, 2, 3, 4, 5, 6, 2, 0}},
                    ReadOrderCase{"PastTheEnd", {0}, {0, 1, 0, 2}}),
    pellorin_test::caseName<ReadOrderCase>);

// Stores are mixed into the reads, including one into the gap at 2 that was just read as missing,
// so a remembered position must not hide a new element.
TEST(IndexReads, StoresBetweenReadsAreSeen) {
    Value array(ValueKind::Array);
    array[0u] = Value(10);
    array[3u] = Value(13);
    const Value& reader = array;
    EXPECT_EQ(reader[0u].getInt(), 10);
    array[1u] = Value(11);
    EXPECT_EQ(reader[1u].getInt(), 11);
    EXPECT_EQ(&reader[2u], &Json::sharedNull);
    array[2u] = Value(12);
    EXPECT_EQ(reader[2u].getInt(), 12);
    EXPECT_EQ(reader[3u].getInt(), 13);

    // A copy reads its own elements, wherever the original's reads stopped.
    const Value copy(array);
    array[2u] = Value(99);
    EXPECT_EQ(copy[2u].getInt(), 12);
    EXPECT_EQ(copy[3u].getInt(), 13);
}

// --- Append and size -----------------------------------------------------------------

struct AppendCase {
    const char* name;
    std::vector<unsigned> stored;
    // expectedIndex is the size before appending, one past the highest stored index with gaps
    // included; {2, 7} gives 8.
    unsigned expectedIndex;
};

PELLORIN_PRINT_CASE_AS_NAME(AppendCase)

class Append : public testing::TestWithParam<AppendCase> {};

TEST_P(Append, StoresAtSizeEvenPastGaps) {
    const AppendCase& c = GetParam();
    Value array(ValueKind::Array);
    for (const unsigned index : c.stored)
        array[index] = Value(0);

    Value& stored = array.append(Value(42));

    // append returns a reference to the element it stored, so it must be the same object that
    // index access reaches.
    EXPECT_EQ(&stored, &array[c.expectedIndex]);
    EXPECT_EQ(stored.getInt(), 42);
    EXPECT_EQ(array.size(), c.expectedIndex + 1);
}

INSTANTIATE_TEST_SUITE_P(Arrays, Append,
                         testing::Values(AppendCase{"Empty", {}, 0},
                                         AppendCase{"Dense", {0, 1, 2}, 3},
                                         AppendCase{"OnlyIndexFour", {4}, 5},
                                         AppendCase{"TwoGaps", {2, 7}, 8},
                                         AppendCase{"StoredOutOfOrder", {9, 3}, 10}),
                         pellorin_test::caseName<AppendCase>);

// Appending to Null first converts it to an array, as non-const indexing does.
TEST(Append, OnNullMakesAnArrayOfOne) {
    Value value;
    value.append(Value(u"x"));
    EXPECT_EQ(value.kind(), ValueKind::Array);
    EXPECT_EQ(value.size(), 1u);
    EXPECT_EQ(std::u16string(value[0u].getText()), u"x");
}

struct SizeCase {
    const char* name;
    std::function<Value()> build;
    unsigned expected;
};

PELLORIN_PRINT_CASE_AS_NAME(SizeCase)

class Size : public testing::TestWithParam<SizeCase> {};

// Only arrays and objects count; a string such as "abc" has size 0, and an array's size includes
// its gaps.
TEST_P(Size, CountsElementsAndMembersOnly) {
    EXPECT_EQ(GetParam().build().size(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Size,
    testing::Values(SizeCase{"Null", [] { return Value(); }, 0},
                    SizeCase{"Int", [] { return Value(5); }, 0},
                    SizeCase{"UInt", [] { return Value(5u); }, 0},
                    SizeCase{"Real", [] { return Value(2.5); }, 0},
                    SizeCase{"Bool", [] { return Value(true); }, 0},
                    SizeCase{"String", [] { return Value(u"abc"); }, 0},
                    SizeCase{"EmptyArray", [] { return Value(ValueKind::Array); }, 0},
                    SizeCase{"EmptyObject", [] { return Value(ValueKind::Object); }, 0},
                    SizeCase{"ArrayWithGap", arrayWithGap, 5},
                    SizeCase{"ObjectOfOne", objectWithA, 1}),
    pellorin_test::caseName<SizeCase>);

// --- Construction --------------------------------------------------------------------

struct ConstructionCase {
    const char* name;
    Value value;
    ValueKind kind;
    std::u16string layout;
};

PELLORIN_PRINT_CASE_AS_NAME(ConstructionCase)

class Construction : public testing::TestWithParam<ConstructionCase> {};

TEST_P(Construction, PicksTheKindAndItsPayload) {
    EXPECT_EQ(GetParam().value.kind(), GetParam().kind);
    EXPECT_EQ(layout(GetParam().value), GetParam().layout);
}

// A null text pointer still makes a String that renders as "". A kind-only constructor gives that
// kind's zero payload: 0, 0.0, false, "", [] or {}.
INSTANTIATE_TEST_SUITE_P(
    Constructors, Construction,
    testing::Values(
        ConstructionCase{"Default", Value(), ValueKind::Null, u"null\n"},
        ConstructionCase{"IntZero", Value(0), ValueKind::Int, u"0\n"},
        ConstructionCase{"IntNegative", Value(-7), ValueKind::Int, u"-7\n"},
        ConstructionCase{"UInt", Value(4000000000u), ValueKind::UInt, u"4000000000\n"},
        ConstructionCase{"Real", Value(2.5), ValueKind::Real, u"2.50\n"},
        ConstructionCase{"Bool", Value(true), ValueKind::Bool, u"true\n"},
        ConstructionCase{"Text", Value(u"x"), ValueKind::String, u"\"x\"\n"},
        ConstructionCase{"NullText", Value(static_cast<const char16_t*>(nullptr)),
                         ValueKind::String, u"\"\"\n"},
        ConstructionCase{"KindNull", Value(ValueKind::Null), ValueKind::Null, u"null\n"},
        ConstructionCase{"KindInt", Value(ValueKind::Int), ValueKind::Int, u"0\n"},
        ConstructionCase{"KindUInt", Value(ValueKind::UInt), ValueKind::UInt, u"0\n"},
        ConstructionCase{"KindReal", Value(ValueKind::Real), ValueKind::Real, u"0.0\n"},
        ConstructionCase{"KindString", Value(ValueKind::String), ValueKind::String, u"\"\"\n"},
        ConstructionCase{"KindBool", Value(ValueKind::Bool), ValueKind::Bool, u"false\n"},
        ConstructionCase{"KindArray", Value(ValueKind::Array), ValueKind::Array, u"[]\n"},
        ConstructionCase{"KindObject", Value(ValueKind::Object), ValueKind::Object, u"{}\n"}),
    pellorin_test::caseName<ConstructionCase>);

// A kind-only String has no text buffer, and copying must keep getText null rather than allocate
// an empty text.
TEST(Construction, StringWithoutTextStaysWithoutOnCopy) {
    const Value empty(ValueKind::String);
    const Value copy(empty);
    EXPECT_EQ(copy.kind(), ValueKind::String);
    EXPECT_EQ(copy.getText(), nullptr);
}

// Readers do not convert between kinds: the text "5" reads as 0, 0.0 and false, and an Int has no
// text.
TEST(Readers, OtherKindsReadAsZero) {
    const Value text(u"5");
    EXPECT_EQ(text.getInt(), 0);
    EXPECT_EQ(text.getUInt(), 0u);
    EXPECT_EQ(text.getReal(), 0.0);
    EXPECT_FALSE(text.getBool());
    EXPECT_EQ(Value(5).getText(), nullptr);
}

// --- Misuse --------------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    std::function<Value()> build;
    std::function<void(Value&)> misuse;
    bool outOfRange; // std::out_of_range rather than another std::logic_error
};

PELLORIN_PRINT_CASE_AS_NAME(MisuseCase)

class Misuse : public testing::TestWithParam<MisuseCase> {};

// When the misuse throws, the value must be left exactly as it was, which is checked by comparing
// layouts.
TEST_P(Misuse, RaisesAndLeavesTheValueUnchanged) {
    const MisuseCase& c = GetParam();
    Value value = c.build();
    const std::u16string before = layout(value);
    if (c.outOfRange)
        EXPECT_THROW(c.misuse(value), std::out_of_range);
    else
        EXPECT_THROW(c.misuse(value), std::logic_error);
    EXPECT_EQ(layout(value), before);
}

// Five cases must throw std::logic_error: non-const key access on an array or an Int, index access
// on an object or a string, and append to an object. An index of INT_MAX + 1 or -1 throws
// std::out_of_range, so valid indexes run from 0 to INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    WrongKinds, Misuse,
    testing::Values(
        MisuseCase{"KeyOnArray", arrayWithGap, [](Value& v) { v[u"a"]; }, false},
        MisuseCase{"KeyOnInt", [] { return Value(1); }, [](Value& v) { v[u"a"]; }, false},
        MisuseCase{"IndexOnObject", objectWithA, [](Value& v) { v[0u]; }, false},
        MisuseCase{"IndexOnString", [] { return Value(u"s"); }, [](Value& v) { v[0u]; }, false},
        MisuseCase{"AppendToObject", objectWithA, [](Value& v) { v.append(Value(1)); }, false},
        MisuseCase{"IndexBeyondSignedRange", arrayWithGap,
                   [](Value& v) { v[static_cast<unsigned>(INT_MAX) + 1u]; }, true},
        MisuseCase{"NegativeIndex", arrayWithGap, [](Value& v) { v[-1]; }, true}),
    pellorin_test::caseName<MisuseCase>);

// Storing at INT_MAX makes the size INT_MAX + 1, so append would need index INT_MAX + 1, past the
// largest allowed. It throws, and the size stays 2147483648.
TEST(Misuse, AppendToAFullArrayRaises) {
    Value array;
    array[static_cast<unsigned>(INT_MAX)] = Value(1);
    EXPECT_THROW(array.append(Value(2)), std::out_of_range);
    EXPECT_EQ(array.size(), static_cast<unsigned>(INT_MAX) + 1u);
}

// A null key pointer is stored as the empty name, so it is read back with u"".
TEST(Misuse, NullKeyPointerIsTheEmptyName) {
    Value object;
    object[static_cast<const char16_t*>(nullptr)] = Value(1);
    EXPECT_EQ(object.memberNames(), std::vector<std::u16string>{u""});
    EXPECT_EQ(std::as_const(object)[u""].getInt(), 1);
}

} // namespace
