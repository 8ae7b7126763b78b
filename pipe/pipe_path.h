// Full pipe paths: "\\.\pipe\" followed by a bare pipe name.
#pragma once

#include <cstddef>

// Writes the path into buffer (capacity characters, at least 1) and always NUL-terminates
// it; returns the full length the path would have, so callers can tell a cut.
std::size_t FormatPipePath(char16_t* buffer, std::size_t capacity, const char16_t* pszPipeName);
