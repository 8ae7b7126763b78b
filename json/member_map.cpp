#include "json/value.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <numeric>

namespace Json {

struct MemberMap::Overflow {
    // Block j (from 1) holds the places [2^(j-1), 2^j); place 0 is the inline slot.
    std::vector<std::unique_ptr<Slot[]>> blocks;
    // Stored places in key order; used once an entry arrived out of order.
    std::vector<std::uint32_t> order;
};

MemberMap::MemberMap(const MemberMap& other) {
    try {
        for (const Entry& entry : other) {
            Entry& copy = store(entry.first);
            copy.second = entry.second;
        }
    } catch (...) {
        destroyAll();
        throw;
    }
}

MemberMap::~MemberMap() {
    destroyAll();
}

void MemberMap::destroyAll() noexcept {
    for (std::uint32_t place = count; place > 0; --place)
        stored(place - 1).~Entry();
    count = 0;
    delete overflow;
    overflow = nullptr;
}

MemberMap::Entry& MemberMap::stored(std::uint32_t place) const {
    if (place == 0)
        return *std::launder(reinterpret_cast<Entry*>(first.bytes));
    const auto block = static_cast<std::uint32_t>(std::bit_width(place));
    const std::uint32_t offset = place - (std::uint32_t{1} << (block - 1));
    return *std::launder(reinterpret_cast<Entry*>(overflow->blocks[block - 1][offset].bytes));
}

MemberMap::Entry& MemberMap::inOrder(std::uint32_t rank) const {
    return stored(inKeyOrder ? rank : overflow->order[rank]);
}

std::uint32_t MemberMap::lowerBound(const MemberKey& key) const {
    std::uint32_t low = 0;
    std::uint32_t high = count;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (inOrder(middle).first < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// A new entry (key copied, value Null) at the next free place; nothing changes on a throw.
MemberMap::Entry& MemberMap::store(const MemberKey& key) {
    const std::uint32_t place = count;
    void* room = first.bytes;
    if (place > 0) {
        if (overflow == nullptr)
            overflow = new Overflow();
        const auto block = static_cast<std::size_t>(std::bit_width(place));
        if (overflow->blocks.size() < block) {
            // Left unfilled: an entry is constructed in its slot when stored.
            overflow->blocks.push_back(
                std::make_unique_for_overwrite<Slot[]>(std::size_t{1} << (block - 1)));
        }
        room = overflow->blocks[block - 1][place - (std::uint32_t{1} << (block - 1))].bytes;
    }
    Entry* entry = new (room) Entry(key, Value());
    ++count;
    return *entry;
}

const Value* MemberMap::find(const MemberKey& key) const {
    // An array built by appending holds index i at place i: no search needed.
    if (key.isIndex() && inKeyOrder && key.getIndex() >= 0 &&
        static_cast<std::uint32_t>(key.getIndex()) < count) {
        const Entry& entry = stored(static_cast<std::uint32_t>(key.getIndex()));
        if (entry.first == key)
            return &entry.second;
    }
    const std::uint32_t rank = lowerBound(key);
    if (rank == count || !(inOrder(rank).first == key))
        return nullptr;
    return &inOrder(rank).second;
}

Value& MemberMap::findOrInsert(const MemberKey& key) {
    // Storing past the last key is the common case, and needs no search.
    if (count == 0 || inOrder(count - 1).first < key) {
        const std::uint32_t place = count;
        Entry& entry = store(key);
        if (!inKeyOrder) {
            try {
                overflow->order.push_back(place);
            } catch (...) {
                entry.~Entry();
                --count;
                throw;
            }
        }
        return entry.second;
    }
    const std::uint32_t rank = lowerBound(key);
    if (inOrder(rank).first == key)
        return inOrder(rank).second;
    const std::uint32_t place = count;
    Entry& entry = store(key);
    try {
        if (inKeyOrder) {
            overflow->order.resize(place);
            std::iota(overflow->order.begin(), overflow->order.end(), 0u);
        }
        overflow->order.insert(overflow->order.begin() + rank, place);
    } catch (...) {
        entry.~Entry();
        --count;
        throw;
    }
    inKeyOrder = false;
    return entry.second;
}

} // namespace Json
