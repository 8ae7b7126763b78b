// Process-local names of events and timers: creating an object under an existing name
// opens the existing object.
#pragma once

#include "platform/win32/posix/handle_table.h"

#include <functional>
#include <memory>
#include <string>

namespace win32_posix {

struct NamedResult {
    std::shared_ptr<KernelObject> object; // null: see error
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
};

// Finds the object named `name` (case-sensitive, as kernel object names are) or makes one
// with `make` and records it. An existing object of another kind fails with
// ERROR_INVALID_HANDLE; `isSameKind` tells the kinds apart.
NamedResult OpenOrCreateNamed(const std::u16string& name,
                              const std::function<bool(const KernelObject&)>& isSameKind,
                              const std::function<std::shared_ptr<KernelObject>()>& make);

} // namespace win32_posix
