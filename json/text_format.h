#pragma once

#include <cstdint>
#include <string>

namespace Json {

// Decimal digits, "-" before a negative value.
std::u16string formatInt(std::int32_t value);
std::u16string formatUInt(std::uint32_t value);
// "%#.16g", trailing zeros trimmed down to one after the last non-zero digit.
std::u16string formatReal(double value);
std::u16string formatBool(bool value);
// The text between double quotes, escaped so that the result is a valid JSON string.
// A null text is quoted as the empty text.
std::u16string quoteText(const char16_t* text);
// Appends quoteText(text) to out, without a text of its own in between.
void appendQuoted(std::u16string& out, const char16_t* text);

} // namespace Json
