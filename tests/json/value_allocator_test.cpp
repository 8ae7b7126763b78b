/*
 * Tests the allocator through which Json::Value copies and releases member names and string texts.
 * The default allocator is first checked directly for length handling, null texts and allocation
 * failure. A RecordingAllocator is then installed for a scope with AllocatorOverride and tracks
 * every pointer it hands out. Each operation case checks how many names and texts stay live, and
 * that destroying the value returns all of them with no unknown release.
 */
#include "tests/json/response_document.h"
#include "json/allocator_override.h"
#include "json/value.h"
#include "json/value_allocator.h"

#include "tests/json/case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using Json::Value;
using Json::ValueAllocator;

// length is either a count of code units or ValueAllocator::wholeText, which copies up to the
// terminator; Prefix copies 4 units of "CORPORATE".
struct CopyTextCase {
    const char* name;
    const char16_t* text;
    std::size_t length;
    std::u16string expected;
};

PELLORIN_PRINT_CASE_AS_NAME(CopyTextCase)

class DefaultCopyText : public testing::TestWithParam<CopyTextCase> {};

// Building a u16string from copy reads up to its terminator, so the comparison also proves the
// copy ends right after length units; copy must also be a new buffer, not the input pointer.
TEST_P(DefaultCopyText, CopiesTheGivenLengthAndTerminates) {
    const CopyTextCase& c = GetParam();
    Json::DefaultValueAllocator allocator;
    char16_t* copy = allocator.copyText(c.text, c.length);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, c.text);
    EXPECT_EQ(std::u16string(copy), c.expected);
    allocator.freeText(copy);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DefaultCopyText,
    testing::Values(CopyTextCase{"Whole", u"CORP", ValueAllocator::wholeText, u"CORP"},
                    CopyTextCase{"Prefix", u"CORPORATE", 4, u"CORP"},
                    CopyTextCase{"Zero", u"CORP", 0, u""},
                    CopyTextCase{"EmptyWhole", u"", ValueAllocator::wholeText, u""},
                    CopyTextCase{"NonAscii", u"\u00e9\U0001F600", ValueAllocator::wholeText,
                                 u"\u00e9\U0001F600"}),
    pellorin_test::caseName<CopyTextCase>);

// A null text copies to null, and releasing null must be harmless; copyMemberName takes no length
// and copies the whole name.
TEST(DefaultAllocator, NullTextsCopyToNullAndReleaseAsNothing) {
    Json::DefaultValueAllocator allocator;
    EXPECT_EQ(allocator.copyText(nullptr, ValueAllocator::wholeText), nullptr);
    allocator.freeText(nullptr);
    char16_t* name = allocator.copyMemberName(u"ERROR_CODE");
    EXPECT_EQ(std::u16string(name), u"ERROR_CODE");
    allocator.freeMemberName(name);
}

// A length one below wholeText is taken as a real count, and copyText must throw std::bad_alloc
// for it.
TEST(DefaultAllocator, UnrepresentableLengthRaisesBadAlloc) {
    Json::DefaultValueAllocator allocator;
    EXPECT_THROW(allocator.copyText(u"x", ValueAllocator::wholeText - 1), std::bad_alloc);
}

TEST(DefaultAllocator, IsTheCurrentOneByDefault) {
    EXPECT_NE(dynamic_cast<Json::DefaultValueAllocator*>(&Json::currentAllocator()), nullptr);
}

// Records every text handed out and checks each release against it.
class RecordingAllocator final : public ValueAllocator {
public:
    // Each copy is made by the inner default allocator and only its pointer is recorded, so
    // recording changes no copied content.
    char16_t* copyMemberName(const char16_t* name) override {
        return remember(names, inner.copyMemberName(name));
    }
    void freeMemberName(const char16_t* text) override { release(names, text); }
    char16_t* copyText(const char16_t* text, std::size_t length) override {
        return remember(texts, inner.copyText(text, length));
    }
    // A null text is skipped, so it is neither erased nor counted as a foreign release.
    void freeText(const char16_t* text) override {
        if (text != nullptr)
            release(texts, text);
    }

    // These hold pointers handed out and not yet released, and their sizes are the live counts the
    // cases check. foreignReleases counts any release of a pointer not live in the matching set,
    // such as a second release.
    std::set<const char16_t*> names;
    std::set<const char16_t*> texts;
    int foreignReleases = 0;

private:
    static char16_t* remember(std::set<const char16_t*>& live, char16_t* copy) {
        live.insert(copy);
        return copy;
    }
    void release(std::set<const char16_t*>& live, const char16_t* text) {
        if (live.erase(text) == 0)
            ++foreignReleases;
        inner.freeText(text);
    }

    Json::DefaultValueAllocator inner;
};

// liveNames and liveTexts are the counts expected once act returns, while the value it built is
// still held.
struct OwnershipCase {
    const char* name;
    std::function<void(std::unique_ptr<Value>&)> act;
    std::size_t liveNames;
    std::size_t liveTexts;
};

PELLORIN_PRINT_CASE_AS_NAME(OwnershipCase)

class OwnedTexts : public testing::TestWithParam<OwnershipCase> {};

// recorder is declared outside the override so it outlives it, and value is declared inside, so
// every release happens while recorder is current. Afterwards nothing may stay live and no release
// may be foreign.
TEST_P(OwnedTexts, AreCopiedAndReleasedThroughTheCurrentAllocator) {
    const OwnershipCase& c = GetParam();
    RecordingAllocator recorder;
    {
        Json::AllocatorOverride scope(recorder);
        std::unique_ptr<Value> value;
        c.act(value);
        EXPECT_EQ(recorder.names.size(), c.liveNames);
        EXPECT_EQ(recorder.texts.size(), c.liveTexts);
        value.reset();
    }
    EXPECT_TRUE(recorder.names.empty());
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_EQ(recorder.foreignReleases, 0);
}

// Holds {"NAME" : "CORP"}: one member name, one text.
void makeNode(std::unique_ptr<Value>& v) {
    v = std::make_unique<Value>();
    (*v)[u"NAME"] = Value(u"CORP");
}

// Replacing a stored member keeps one name and releases the old text, and const lookups, even of a
// missing key, allocate nothing. Reassigning v to a copy releases the first node. Each append
// copies the node, and the local node is released when its lambda returns, which leaves two of
// each.
INSTANTIATE_TEST_SUITE_P(
    Operations, OwnedTexts,
    testing::Values(
        OwnershipCase{"String", [](auto& v) { v = std::make_unique<Value>(u"CORP"); }, 0, 1},
        OwnershipCase{"Member", makeNode, 1, 1},
        OwnershipCase{"StoreUnderExistingKey",
                      [](auto& v) {
                          makeNode(v);
                          (*v)[u"NAME"] = Value(u"LAB");
                      },
                      1, 1},
        OwnershipCase{"ReadOnlyLookups",
                      [](auto& v) {
                          makeNode(v);
                          const Value& node = *v;
                          (void)node[u"NAME"];
                          (void)node[u"MISSING"];
                      },
                      1, 1},
        OwnershipCase{"CopyOfNode",
                      [](auto& v) {
                          makeNode(v);
                          v = std::make_unique<Value>(Value(*v));
                      },
                      1, 1},
        OwnershipCase{"NodeAppendedTwice",
                      [](auto& v) {
                          std::unique_ptr<Value> node;
                          makeNode(node);
                          v = std::make_unique<Value>(Json::ValueKind::Array);
                          v->append(*node);
                          v->append(*node);
                      },
                      2, 2},
        // Names ERROR, ERROR_CODE, RESPONSE, NODES and NAME twice; texts CORP and LAB.
        OwnershipCase{
            "ResponseDocument",
            [](auto& v) {
                v = std::make_unique<Value>(pellorin_test::buildResponse(0, {u"CORP", u"LAB"}));
            },
            6, 2}),
    pellorin_test::caseName<OwnershipCase>);

} // namespace
