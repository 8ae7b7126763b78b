// UTF-8 (files, standard streams) to and from the UTF-16 the pipes carry.
#pragma once

#include <string>
#include <string_view>

namespace peers {

std::u16string FromUtf8(std::string_view text);
std::string ToUtf8(std::u16string_view text);

} // namespace peers
