// Cutting a reply (UTF-16LE, one name a line) into the messages it goes out in. A message
// arrives whole or not at all, so messages of whole lines mean that a service dying between
// two of them shortens the list but never cuts a name.
#pragma once

#include <cstddef>
#include <string_view>

namespace cmdhandler {

// The length in bytes of the first message of `rest`: as many whole lines as fit in `chunk`
// bytes, or the first line alone when it is longer than that. A last line without its line
// feed counts as a line. 0 only when `rest` is empty.
std::size_t NextMessageLength(std::string_view rest, std::size_t chunk);

} // namespace cmdhandler
