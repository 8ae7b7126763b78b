#include "json/text_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace Json {

namespace {

// All the texts built here are ASCII, so widening is a plain copy.
std::u16string widen(const char* begin, const char* end) {
    return std::u16string(begin, end);
}

template <typename Integer>
std::u16string formatDecimal(Integer value) {
    std::array<char, 16> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return widen(digits.data(), result.ptr);
}

// The short escape of a character, or 0 when it has none.
char16_t shortEscape(char16_t c) {
    switch (c) {
    case u'"':
        return u'"';
    case u'\\':
        return u'\\';
    case u'\b':
        return u'b';
    case u'\f':
        return u'f';
    case u'\n':
        return u'n';
    case u'\r':
        return u'r';
    case u'\t':
        return u't';
    default:
        return 0;
    }
}

bool needsEscape(char16_t c) {
    return c < 0x20 || c == u'"' || c == u'\\';
}

} // namespace

std::u16string formatInt(std::int32_t value) {
    return formatDecimal(value);
}

std::u16string formatUInt(std::uint32_t value) {
    return formatDecimal(value);
}

std::u16string formatReal(double value) {
    std::array<char, 32> printed{};
    const int length = std::snprintf(printed.data(), printed.size(), "%#.16g", value);
    if (length <= 0)
        return std::u16string();
    std::u16string text = widen(
        printed.data(), printed.data() + std::min<std::size_t>(static_cast<std::size_t>(length),
                                                               printed.size() - 1));
    if (text.back() != u'0')
        return text;
    const std::size_t lastNonZero = text.find_last_not_of(u'0');
    if (lastNonZero == std::u16string::npos)
        return text;
    std::size_t walk = lastNonZero;
    while (walk > 0 && text[walk] >= u'0' && text[walk] <= u'9')
        --walk;
    // Only zeros of the fraction are trimmed; an exponent that ends in 0 stays.
    if (text[walk] == u'.')
        text.resize(lastNonZero + 2);
    return text;
}

std::u16string formatBool(bool value) {
    return value ? u"true" : u"false";
}

std::u16string quoteText(const char16_t* text) {
    std::u16string quoted;
    appendQuoted(quoted, text);
    return quoted;
}

void appendQuoted(std::u16string& out, const char16_t* text) {
    const std::u16string_view content = text != nullptr ? text : u"";
    const auto plain = std::find_if(content.begin(), content.end(), needsEscape);
    out.reserve(out.size() + content.size() + 2 +
                (plain == content.end() ? 0 : content.size() + 1));
    out += u'"';
    out.append(content.begin(), plain);
    for (auto at = plain; at != content.end(); ++at) {
        const char16_t c = *at;
        if (!needsEscape(c)) {
            out += c;
        } else if (const char16_t escape = shortEscape(c); escape != 0) {
            out += u'\\';
            out += escape;
        } else {
            // Other control characters are not allowed raw inside a JSON string.
            static constexpr char16_t hexDigits[] = u"0123456789abcdef";
            out += u"\\u00";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xF];
        }
    }
    out += u'"';
}

} // namespace Json
