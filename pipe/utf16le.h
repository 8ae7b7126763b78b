// Wide text on the pipes travels as UTF-16LE code units, whatever the host's byte order.
#pragma once

#include <cstddef>
#include <string>

// Appends the first charCount code units held in bytes (2 × charCount bytes).
void AppendUtf16Le(std::u16string& text, const unsigned char* bytes, std::size_t charCount);
