// UTF-8 (files, standard streams) to and from the UTF-16 the pipes carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace peers {

std::u16string FromUtf8(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// A whole decimal argument within [low, high], or nothing.
std::optional<unsigned long> ParseNumber(const char* text, unsigned long low, unsigned long high);

} // namespace peers
