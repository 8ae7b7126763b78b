#include "peers/cmdhandler/reply_messages.h"

namespace cmdhandler {

namespace {

// The end of the line that starts at `at`: just after its line feed (u'\n' as UTF-16LE at an
// even offset), or the end of the text.
std::size_t LineEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at; i + 1 < text.size(); i += 2) {
        if (text[i] == '\n' && text[i + 1] == '\0') {
            return i + 2;
        }
    }
    return text.size();
}

} // namespace

std::size_t NextMessageLength(std::string_view rest, std::size_t chunk) {
    std::size_t end = LineEnd(rest, 0);
    while (end < rest.size()) {
        const std::size_t next = LineEnd(rest, end);
        if (next > chunk) {
            break;
        }
        end = next;
    }
    return end;
}

} // namespace cmdhandler
