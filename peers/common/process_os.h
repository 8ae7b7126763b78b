// What a peer does differently per operating system besides stopping: dying abruptly, and
// opening an output file for appending.
#pragma once

#include <string>

namespace peers {

// Ends the process at once, as a kill would: no handlers, no flushing, no word.
[[noreturn]] void DieAbruptly();

// Opens `path` for appending lines (created with mode 0640 where modes exist), not inherited
// by children, bytes written as they are. A descriptor, or -1 with errno set.
int OpenForAppending(const std::string& path);

} // namespace peers
