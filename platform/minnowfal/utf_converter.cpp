#include "platform/minnowfal/utf_converter.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Writes the UTF-8 form of cp at `at` and returns the place after it.
char* EncodeUtf8(char* at, char32_t cp) {
    auto put = [&at](char32_t byte) { *at++ = static_cast<char>(byte); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
    return at;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

UTFDataFormatException::UTFDataFormatException(const std::string& strWhat)
    : std::runtime_error(strWhat) {}

std::string UTFConverter::ToUtf8(std::u16string_view text) {
    // Room for the longest form: 3 bytes per code unit (a pair's 4 bytes take two units).
    std::string out(3 * text.size(), '\0');
    out.resize(static_cast<std::size_t>(ToUtf8(text, out.data()) - out.data()));
    return out;
}

char* UTFConverter::ToUtf8(std::u16string_view text, char* at) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            *at++ = static_cast<char>(c);
        } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            at = EncodeUtf8(at, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            at = EncodeUtf8(at, kReplacement);
        } else {
            at = EncodeUtf8(at, c);
        }
    }
    return at;
}

// The decoder of the WHATWG Encoding Standard: the bounds of the next continuation byte
// narrow after the lead byte, so overlong forms, surrogates and values past U+10FFFF are
// rejected at the first byte that proves them wrong, and that byte is read again as a lead.
std::u16string UTFConverter::FromUtf8(std::string_view bytes, bool bStrict) {
    std::u16string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    int needed = 0;
    int seen = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;

    auto fail = [&](std::size_t offset) {
        if (bStrict) {
            throw UTFDataFormatException("ill-formed UTF-8 at byte " + std::to_string(offset));
        }
        AppendUtf16(out, kReplacement);
    };

    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1Fu;
            } else if (b >= 0xE0 && b <= 0xEF) {
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                cp = b & 0x0Fu;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                cp = b & 0x07u;
            } else {
                fail(i - 1);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // Not consumed: it may begin the next character.
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            fail(i);
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
        ++i;
        if (++seen == needed) {
            AppendUtf16(out, cp);
            cp = 0;
            needed = seen = 0;
        }
    }
    if (needed != 0) {
        fail(bytes.size());
    }
    return out;
}
