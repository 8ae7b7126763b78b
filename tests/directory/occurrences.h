// How often a service said something: the directory suites count each message, since saying
// it once per change, not once per refresh, is part of what they check.
#pragma once

#include <cstddef>
#include <string>

namespace directory {

inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace directory
