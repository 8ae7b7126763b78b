/*
 * Keys of JSON object members: either an index with null text, or a text that is owned or
 * borrowed. Owned texts are copies from currentAllocator, and the destructor hands them back. A
 * copy gets its own copy of any text not borrowed. A move takes the text and leaves the source an
 * empty borrowed text that frees nothing.
 */
#include "json/member_key.h"

#include "json/value_allocator.h"

#include <utility>

namespace Json {

// Index keys carry no text, so the destructor's null test frees nothing despite the Owned mode.
MemberKey::MemberKey(std::int32_t indexValue) noexcept
    : text(nullptr), index(indexValue), ownership(Ownership::Owned) {}

MemberKey::MemberKey(const char16_t* textValue, Ownership ownershipMode)
    : text(textValue != nullptr ? textValue : u""), index(0), ownership(ownershipMode) {
    if (ownership == Ownership::Owned)
        text = currentAllocator().copyMemberName(text);
}

MemberKey::MemberKey(const MemberKey& other)
    : text(other.text), index(other.index), ownership(other.ownership) {
    if (text != nullptr && ownership != Ownership::Borrowed) {
        text = currentAllocator().copyMemberName(other.text);
        ownership = Ownership::Owned;
    }
}

// Copy then swap: the old value leaves with the copy's destructor, and a failed copy leaves this
// key unchanged.
MemberKey& MemberKey::operator=(const MemberKey& other) {
    MemberKey copy(other);
    swap(copy);
    return *this;
}

MemberKey::MemberKey(MemberKey&& other) noexcept
    : text(other.text), index(other.index), ownership(other.ownership) {
    if (other.text != nullptr) {
        other.text = u"";
        other.ownership = Ownership::Borrowed;
    }
}

MemberKey& MemberKey::operator=(MemberKey&& other) noexcept {
    MemberKey taken(std::move(other));
    swap(taken);
    return *this;
}

MemberKey::~MemberKey() {
    if (text != nullptr && ownership == Ownership::Owned)
        currentAllocator().freeMemberName(text);
}

void MemberKey::swap(MemberKey& other) noexcept {
    std::swap(text, other.text);
    std::swap(index, other.index);
    std::swap(ownership, other.ownership);
}

bool operator<(const MemberKey& lhs, const MemberKey& rhs) noexcept {
    // Every index key sorts before every text key, so index 3 precedes "a".
    if (lhs.isIndex() || rhs.isIndex())
        return lhs.isIndex() && rhs.isIndex() ? lhs.index < rhs.index : lhs.isIndex();
    const char16_t* left = lhs.text;
    const char16_t* right = rhs.text;
    while (*left != u'\0' && *left == *right) {
        ++left;
        ++right;
    }
    // char16_t is unsigned, and the terminator sorts a prefix before its extensions.
    return *left < *right;
}

} // namespace Json
