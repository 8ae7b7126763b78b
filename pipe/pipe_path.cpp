#include "pipe/pipe_path.h"

#include <algorithm>
#include <string_view>

std::size_t FormatPipePath(char16_t* buffer, std::size_t capacity, const char16_t* pszPipeName) {
    constexpr std::u16string_view prefix = u"\\\\.\\pipe\\";
    const std::u16string_view name = pszPipeName ? std::u16string_view(pszPipeName) : u"";
    const std::size_t room = capacity - 1;
    const std::size_t fromPrefix = std::min(prefix.size(), room);
    const std::size_t fromName = std::min(name.size(), room - fromPrefix);
    std::copy_n(prefix.data(), fromPrefix, buffer);
    std::copy_n(name.data(), fromName, buffer + fromPrefix);
    buffer[fromPrefix + fromName] = u'\0';
    return prefix.size() + name.size();
}
