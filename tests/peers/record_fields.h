// One field of a stored trace record (a JSON line), as its raw text: a string keeps its
// quotes, a number or literal is as written; "(none)" when the record lacks it.
#pragma once

#include <string>

namespace peers_test {

inline std::string Field(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t start = at + tag.size();
    const std::size_t end =
        line[start] == '"' ? line.find('"', start + 1) + 1 : line.find_first_of(",}", start);
    return line.substr(start, end - start);
}

} // namespace peers_test
