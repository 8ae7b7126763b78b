// Standard output made ready for the response, the part of the output library that
// differs between operating systems (posix/ and windows/ each implement it).
#pragma once

namespace minnowfal {

// False when standard output is missing or cannot be written. Otherwise readies it for the
// response's bytes exactly as written, and returns true.
bool PrepareStandardOutput();

} // namespace minnowfal
