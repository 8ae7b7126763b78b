// What the test controls of test_hooks.h set, kept once for both implementations of the
// calls they steer (posix/ and windows/).
#pragma once

#include "platform/win32/win32.h"

#include <optional>
#include <string>

namespace win32_hooks {

// The tick count a test set, if it set one.
std::optional<DWORD> FakeTickCount();

// The module path a test chose, if it chose one: a path, or none to make the call fail.
std::optional<std::optional<std::string>> ChosenModulePath();

// Hands `path` to GetModuleFileNameA's caller as Windows does: cut to fit and still
// NUL-terminated with ERROR_INSUFFICIENT_BUFFER; ERROR_FILE_NOT_FOUND without a path.
DWORD CopyModulePath(const std::optional<std::string>& path, LPSTR lpFilename, DWORD nSize);

} // namespace win32_hooks
