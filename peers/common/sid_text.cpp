#include "peers/common/sid_text.h"

#include <cstddef>
#include <cstdint>

namespace peers {

std::string SidText(const PipeAccount& account) {
    if (!account.known) {
        return {};
    }
    // The layout is fixed by the SID format: revision, count, a 48-bit big-endian authority,
    // then the sub-authorities as 32-bit little-endian words.
    const BYTE* b = account.sid;
    const std::size_t count = b[1];
    if (b[0] != 1 || 8 + 4 * count > sizeof account.sid) {
        return {};
    }
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | b[i];
    }
    // Appended piece by piece: GCC 12 at -O3 sees an impossible overlap in "literal" +
    // std::string (GCC bug 105651).
    std::string text = "S-1-";
    text += std::to_string(authority);
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* w = b + 8 + 4 * i;
        const std::uint32_t sub = w[0] | (std::uint32_t{w[1]} << 8) | (std::uint32_t{w[2]} << 16) |
                                  (std::uint32_t{w[3]} << 24);
        text += '-';
        text += std::to_string(sub);
    }
    return text;
}

} // namespace peers
