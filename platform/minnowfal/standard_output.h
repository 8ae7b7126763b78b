// Standard output made ready for the response, the part of the output library that
// differs between operating systems (posix/ and windows/ each implement it).
#pragma once

#include <cstddef>

namespace minnowfal {

// Standard output's buffer: a large answer goes out in pieces of this size.
constexpr std::size_t kOutputBufferBytes = 64 * 1024;

// False when standard output is missing or cannot be written. Otherwise readies it for the
// response's bytes exactly as written, and returns true.
bool PrepareStandardOutput();

} // namespace minnowfal
