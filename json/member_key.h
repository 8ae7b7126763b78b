#pragma once

#include <cstdint>

namespace Json {

// The key of a MemberMap entry: an array index or an object member name.
class MemberKey {
public:
    enum class Ownership : std::uint8_t {
        Borrowed,    // points at the caller's text; for lookups that store nothing
        Owned,       // holds its own copy, released with the key
        CopyOnStore, // points at the caller's text; the copy kept in a map owns its text
    };

    explicit MemberKey(std::int32_t index) noexcept;
    // A null text is taken as the empty name.
    MemberKey(const char16_t* text, Ownership ownership);
    // A borrowed key copies to another borrowed key; any other text key to an owned one.
    MemberKey(const MemberKey& other);
    MemberKey& operator=(const MemberKey& other);
    // Takes other's text as it is; other is left the borrowed empty name.
    MemberKey(MemberKey&& other) noexcept;
    MemberKey& operator=(MemberKey&& other) noexcept;
    ~MemberKey();

    void swap(MemberKey& other) noexcept;

    bool isIndex() const noexcept { return text == nullptr; }
    std::int32_t getIndex() const noexcept { return index; }
    // Null for an index key.
    const char16_t* getText() const noexcept { return text; }
    Ownership getOwnership() const noexcept { return ownership; }

    // Names compare code unit by code unit as unsigned 16-bit numbers, a prefix first;
    // indexes as signed numbers; every index before every name.
    friend bool operator<(const MemberKey& lhs, const MemberKey& rhs) noexcept;
    friend bool operator==(const MemberKey& lhs, const MemberKey& rhs) noexcept {
        return !(lhs < rhs) && !(rhs < lhs);
    }

private:
    const char16_t* text;
    std::int32_t index;
    Ownership ownership;
};

} // namespace Json
