// Module loading, in one of two builds: over the dynamic linker (module_loading.cpp), or
// left out for a statically linked program (module_loading_off.cpp), where glibc cannot
// load a library safely. The path lookup of GetModuleFileNameA asks the build in use.
#pragma once

#include "platform/win32/win32.h"

#include <optional>
#include <string>

namespace win32_posix {

// The POSIX path of a module LoadLibraryA returned; empty when the loader does not know it
// (the caller then takes the executable's); nullopt when hModule is no loaded module.
std::optional<std::string> LoadedModulePath(HMODULE hModule);

} // namespace win32_posix
