#pragma once

#include "json/member_key.h"
#include "json/value_kind.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Json {

class Value;

// An Array's elements by index, or an Object's members by name, in key order.
class MemberMap : public std::map<MemberKey, Value> {
public:
    MemberMap() = default;
    MemberMap(const MemberMap&) = delete;
    MemberMap& operator=(const MemberMap&) = delete;

    // The element stored at index, or null. Remembers where it was found, so that reading
    // the elements in order costs the same for each, however long the array. Entries are
    // never removed, so the remembered place stays valid; it makes concurrent reads of one
    // map unsafe, which a single-threaded program never does.
    const Value* findIndex(std::int32_t index) const;

private:
    mutable const_iterator cursor = cend();
};

// One node of a JSON document. Values never share state: copying or assigning one
// copies its whole subtree.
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
    Value& operator[](unsigned index);
    Value& operator[](int index);
    Value& operator[](const char16_t* key);
    // Stores a copy of v at index size() and returns the stored copy.
    Value& append(const Value& v);

    // The member names in key order; empty for anything but an Object.
    std::vector<std::u16string> memberNames() const;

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

} // namespace Json
