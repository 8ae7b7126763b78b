#pragma once

#include "json/member_key.h"
#include "json/value_kind.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace Json {

class MemberMap;

// One node of a JSON document. Values never share state: copying or assigning one
// copies its whole subtree; moving one hands its subtree over and leaves a Null behind.
class Value {
public:
    constexpr Value() noexcept : payload{}, storedKind(ValueKind::Null), ownsText(false) {}
    // The kind's zero: 0, 0.0, false, a String without text, an empty Array or Object.
    explicit Value(ValueKind kind);
    explicit Value(int value);
    explicit Value(unsigned value);
    explicit Value(double value);
    explicit Value(bool value);
    // Owns a copy of text; a null text gives a String without text.
    explicit Value(const char16_t* text);
    Value(const Value& other);
    Value& operator=(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();

    void swap(Value& other) noexcept;

    ValueKind kind() const noexcept { return storedKind; }
    // An Array: its last index plus one; an Object: its member count; anything else: 0.
    unsigned size() const noexcept;

    // Read-only lookups: sharedNull when nothing is stored there or the value is not
    // an Array (index) or an Object (name). They never change the value.
    const Value& operator[](unsigned index) const noexcept;
    const Value& operator[](int index) const noexcept;
    const Value& operator[](const char16_t* key) const;

    // Modifying access: the element or member, inserted as Null when missing; a Null
    // value first becomes an empty Array or Object. Other kinds raise std::logic_error,
    // and an index beyond 2147483647 raises std::out_of_range; the value stays unchanged.
    // Elements and members lie side by side in key order, as in a std::vector: a reference
    // returned here stays valid until the next insertion into the same Array or Object.
    Value& operator[](unsigned index);
    Value& operator[](int index);
    Value& operator[](const char16_t* key);
    // Stores a copy of v at index size() and returns the stored copy.
    Value& append(const Value& v);
    // Moves v to index size(), leaving a Null in v; returns the stored value.
    Value& append(Value&& v);

    // The member names in key order; empty for anything but an Object.
    std::vector<std::u16string> memberNames() const;
    // The elements of an Array or the members of an Object, in key order; null for any
    // other kind. Walks a container without a lookup per entry.
    const MemberMap* entries() const noexcept;

    // The payload of a value of that kind; the kind's zero for any other kind.
    std::int32_t getInt() const noexcept;
    std::uint32_t getUInt() const noexcept;
    double getReal() const noexcept;
    bool getBool() const noexcept;
    // Null for a String without text.
    const char16_t* getText() const noexcept;

private:
    union Payload {
        std::int32_t intValue;
        std::uint32_t uintValue;
        double realValue;
        bool boolValue;
        char16_t* text;
        MemberMap* members;
    };

    const MemberMap* containerOf(ValueKind wanted) const noexcept;
    MemberMap& becomeContainer(ValueKind wanted);

    Payload payload;
    ValueKind storedKind;
    bool ownsText : 1;
};

// The Null that read-only lookups return when they find nothing.
extern const Value sharedNull;

// An Array's elements by index, or an Object's members by name, in key order. Entries
// never move once stored, so a reference to one stays valid while the map lives; they
// lie in blocks of doubling size with the first one inline, so a one-member Object is a
// single allocation and a large Array costs one slot per element. Entries stored out of
// key order are put in order through a separate list of their places.
class MemberMap {
public:
    using Entry = std::pair<MemberKey, Value>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() = default;
        const_iterator(const MemberMap* owner, std::uint32_t at) : map(owner), rank(at) {}
        reference operator*() const { return map->inOrder(rank); }
        pointer operator->() const { return &map->inOrder(rank); }
        const_iterator& operator++() {
            ++rank;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++rank;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.rank == b.rank;
        }

    private:
        const MemberMap* map = nullptr;
        std::uint32_t rank = 0;
    };

    MemberMap() = default;
    // Copies every key and value; the copy holds its entries in key order.
    MemberMap(const MemberMap& other);
    MemberMap& operator=(const MemberMap&) = delete;
    ~MemberMap();

    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, count}; }
    bool empty() const noexcept { return count == 0; }
    std::size_t size() const noexcept { return count; }
    const Entry& back() const { return inOrder(count - 1); }

    // The value stored under key, or null.
    const Value* find(const MemberKey& key) const;
    // The value stored under key; when missing, a Null inserted in key order under a copy
    // of key (which owns its text).
    Value& findOrInsert(const MemberKey& key);

private:
    struct Slot {
        alignas(Entry) unsigned char bytes[sizeof(Entry)];
    };
    // Blocks after the inline slot, and the key order of entries stored out of order.
    struct Overflow;

    Entry& stored(std::uint32_t place) const;
    Entry& inOrder(std::uint32_t rank) const;
    std::uint32_t lowerBound(const MemberKey& key) const;
    Entry& store(const MemberKey& key);
    void destroyAll() noexcept;

    std::uint32_t count = 0;
    bool inKeyOrder = true; // stored place and key order agree; no order list needed
    Overflow* overflow = nullptr;
    mutable Slot first;
};

} // namespace Json
