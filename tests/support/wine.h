// Whether this process runs under Wine rather than Windows, told at run time (Wine's ntdll
// exports wine_get_version). Tests skip checks where Wine departs from Windows with it.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Wine's version, or nullopt on Windows and on every other system.
std::optional<std::string> WineVersion();

} // namespace testsupport
