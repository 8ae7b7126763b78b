#include "pipe/utf16le.h"

void AppendUtf16Le(std::u16string& text, const unsigned char* bytes, std::size_t charCount) {
    const std::size_t start = text.size();
    text.resize(start + charCount);
    for (std::size_t i = 0; i < charCount; ++i) {
        text[start + i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}
