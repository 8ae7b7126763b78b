// A printf-style formatter over UTF-16 text, for the trace facility's formats.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats `format` with `args` into `buffer`: "%s" takes a const char16_t* (null prints
// "(null)"), "%d" a signed 32-bit and "%u" an unsigned 32-bit integer, "%%" is a percent sign;
// any other "%" is copied as it stands and takes no argument. Writes at most capacity - 1
// characters and a NUL (nothing when capacity is 0), reads no argument once the room is full,
// and returns the number of characters written before the NUL. A null format is empty.
std::size_t FormatWide(char16_t* buffer, std::size_t capacity, const char16_t* format,
                       va_list args);
