// The reply's text: each name and a line feed, as the UTF-16LE bytes the pipe carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cmdhandler {

// What a caller takes at most; a longer reply would be refused whole.
inline constexpr std::size_t kMaxReplyNames = 131072;
inline constexpr std::size_t kMaxReplyChars = 1024 * 1024; // line feeds included

// Nothing when the names exceed what a caller takes.
std::optional<std::string> ReplyText(const std::vector<std::u16string>& names);

// The names of a names file: UTF-8, one a line, empty lines and a CR before the LF ignored.
std::vector<std::u16string> NamesOfFile(const std::string& utf8);

} // namespace cmdhandler
