// The process's handle table. A HANDLE is an index plus a generation count, so a closed or
// made-up handle is recognised instead of reaching freed memory (stricter than Windows,
// which hands a freed value to the next object at once). INVALID_HANDLE_VALUE is, as on
// Windows, the process's own pseudo handle: closing it succeeds, waiting on it times out.
#pragma once

#include "platform/win32/win32.h"

#include <memory>

namespace win32_posix {

// Everything a handle can refer to: events, timers, pipe ends, modules.
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;
    // Called once when the object's handle is closed, while other threads may still hold
    // the object: ends what must not outlive the handle (endpoints, pending operations).
    virtual void OnClose() {}
};

// A new handle for `object`; null when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind `handle`, or null for a null, invalid, closed or made-up handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// Takes `handle` out of the table; returns the object it referred to, or null.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

} // namespace win32_posix
