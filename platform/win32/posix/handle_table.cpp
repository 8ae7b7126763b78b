#include "platform/win32/posix/handle_table.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace win32_posix {
namespace {

// Handle value: (generation << kIndexBits | index + 1) << 2, a multiple of four like
// Windows handles, never null and never INVALID_HANDLE_VALUE.
constexpr unsigned kIndexBits = 20;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0x0FFFFFFFu;
constexpr std::size_t kMaxSlots = kIndexMask - 1;

struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uint32_t generation = 1;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<std::size_t> free;
};

Table& table() {
    // Never destroyed: handles may still be closed from static destructors at exit.
    static Table* t = new Table;
    return *t;
}

HANDLE Encode(std::size_t index, std::uint32_t generation) {
    const std::uintptr_t v =
        (std::uintptr_t{generation} << kIndexBits | (std::uintptr_t{index} + 1)) << 2;
    return reinterpret_cast<HANDLE>(v);
}

bool Decode(HANDLE handle, std::size_t& index, std::uint32_t& generation) {
    // The low two bits are the caller's to tag a handle with; Windows ignores them too.
    const auto v = reinterpret_cast<std::uintptr_t>(handle) & ~std::uintptr_t{3};
    if (v == 0 || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::uintptr_t raw = v >> 2;
    if ((raw & kIndexMask) == 0 || (raw >> kIndexBits) > kGenerationMask) {
        return false;
    }
    index = static_cast<std::size_t>((raw & kIndexMask) - 1);
    generation = static_cast<std::uint32_t>(raw >> kIndexBits);
    return true;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    std::size_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        if (t.slots.size() >= kMaxSlots) {
            return nullptr;
        }
        index = t.slots.size();
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    slot.object = std::move(object);
    return Encode(index, slot.generation);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    std::size_t index;
    std::uint32_t generation;
    if (!Decode(handle, index, generation)) {
        return nullptr;
    }
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (index >= t.slots.size() || t.slots[index].generation != generation) {
        return nullptr;
    }
    return t.slots[index].object;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
    std::size_t index;
    std::uint32_t generation;
    if (!Decode(handle, index, generation)) {
        return nullptr;
    }
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (index >= t.slots.size() || t.slots[index].generation != generation ||
        !t.slots[index].object) {
        return nullptr;
    }
    Slot& slot = t.slots[index];
    std::shared_ptr<KernelObject> object = std::move(slot.object);
    slot.object.reset();
    // A stale copy of the old handle must never match the slot's next occupant.
    slot.generation = slot.generation == kGenerationMask ? 1 : slot.generation + 1;
    t.free.push_back(index);
    return object;
}

} // namespace win32_posix

BOOL CloseHandle(HANDLE hObject) {
    if (hObject == INVALID_HANDLE_VALUE) {
        return TRUE; // the process's own pseudo handle: nothing to close, as on Windows
    }
    // The object itself goes when its last user lets go: a wait in another thread that
    // still holds it finishes first.
    const auto object = win32_posix::RemoveHandle(hObject);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->OnClose();
    return TRUE;
}
