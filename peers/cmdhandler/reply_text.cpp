#include "peers/cmdhandler/reply_text.h"

#include <sstream>

#include "peers/common/text.h"

namespace cmdhandler {

std::optional<std::string> ReplyText(const std::vector<std::u16string>& names) {
    std::size_t chars = 0;
    for (const std::u16string& name : names) {
        chars += name.size() + 1;
    }
    if (names.size() > kMaxReplyNames || chars > kMaxReplyChars) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(chars * 2);
    for (const std::u16string& name : names) {
        for (const char16_t c : name + u"\n") {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
    }
    return bytes;
}

std::vector<std::u16string> NamesOfFile(const std::string& utf8) {
    std::vector<std::u16string> names;
    std::istringstream lines(utf8);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(peers::FromUtf8(line));
        }
    }
    return names;
}

} // namespace cmdhandler
