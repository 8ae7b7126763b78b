#include "json/value_allocator.h"

#include "json/allocator_override.h"

#include <algorithm>
#include <new>
#include <string>

namespace Json {

namespace {

// Built at compile time and never destroyed: values in other static objects may release
// their texts during exit, after any destruction order would have ended the allocator.
union DefaultAllocatorStorage {
    constexpr DefaultAllocatorStorage() : allocator() {}
    ~DefaultAllocatorStorage() {}
    DefaultValueAllocator allocator;
};

constinit DefaultAllocatorStorage defaultStorage;

ValueAllocator* overriddenAllocator = nullptr;

} // namespace

char16_t* DefaultValueAllocator::copyMemberName(const char16_t* name) {
    return copyText(name, wholeText);
}

void DefaultValueAllocator::freeMemberName(const char16_t* text) {
    freeText(text);
}

char16_t* DefaultValueAllocator::copyText(const char16_t* text, std::size_t length) {
    if (text == nullptr)
        return nullptr;
    if (length == wholeText)
        length = std::char_traits<char16_t>::length(text);
    // new[] of a length that cannot be represented yields null like an exhausted heap.
    auto* copy =
        length < wholeText / sizeof(char16_t) ? new (std::nothrow) char16_t[length + 1] : nullptr;
    if (copy == nullptr)
        throw std::bad_alloc();
    std::copy_n(text, length, copy);
    copy[length] = u'\0';
    return copy;
}

void DefaultValueAllocator::freeText(const char16_t* text) {
    delete[] text;
}

ValueAllocator& currentAllocator() {
    return overriddenAllocator != nullptr ? *overriddenAllocator : defaultStorage.allocator;
}

AllocatorOverride::AllocatorOverride(ValueAllocator& allocator) : previous(overriddenAllocator) {
    overriddenAllocator = &allocator;
}

AllocatorOverride::~AllocatorOverride() {
    overriddenAllocator = previous;
}

} // namespace Json
