#pragma once

#include <cstddef>

namespace Json {

// Every text a Value or a MemberKey owns is copied and released through this interface,
// so that one place decides where document texts live.
class ValueAllocator {
public:
    // Passed as a length to copyText: copy up to the terminator.
    static constexpr std::size_t wholeText = static_cast<std::size_t>(-1);

    virtual ~ValueAllocator() = default;
    virtual char16_t* copyMemberName(const char16_t* name) = 0;
    virtual void freeMemberName(const char16_t* text) = 0;
    // An owned, zero-terminated copy of the first `length` characters of text
    // (wholeText: up to the terminator). A null text yields null.
    virtual char16_t* copyText(const char16_t* text, std::size_t length) = 0;
    // A null text is ignored.
    virtual void freeText(const char16_t* text) = 0;
};

// Texts on the process heap. An exhausted heap raises std::bad_alloc, like every other
// allocation of a run.
class DefaultValueAllocator final : public ValueAllocator {
public:
    char16_t* copyMemberName(const char16_t* name) override;
    void freeMemberName(const char16_t* text) override;
    char16_t* copyText(const char16_t* text, std::size_t length) override;
    void freeText(const char16_t* text) override;
};

// The allocator in use: one DefaultValueAllocator in static storage, there from before
// static initialisation until after every static object is destroyed.
ValueAllocator& currentAllocator();

} // namespace Json
