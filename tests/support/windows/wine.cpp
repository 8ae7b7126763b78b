#include "tests/support/wine.h"

#include <windows.h>

namespace testsupport {

std::optional<std::string> WineVersion() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) {
        return std::nullopt;
    }
    using Version = const char*(__cdecl*)();
    // The cast through void* keeps -Wcast-function-type quiet: FARPROC is a placeholder type.
    const auto version = reinterpret_cast<Version>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (version == nullptr) {
        return std::nullopt;
    }
    return std::string(version());
}

} // namespace testsupport
