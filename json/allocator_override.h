#pragma once

#include "json/value_allocator.h"

namespace Json {

// Test-only: makes currentAllocator() return another allocator for the lifetime of this
// object. Every value holding texts must be destroyed before the override ends, since
// their texts go back to the allocator that copied them.
class AllocatorOverride {
public:
    explicit AllocatorOverride(ValueAllocator& allocator);
    ~AllocatorOverride();
    AllocatorOverride(const AllocatorOverride&) = delete;
    AllocatorOverride& operator=(const AllocatorOverride&) = delete;

private:
    ValueAllocator* previous;
};

} // namespace Json
