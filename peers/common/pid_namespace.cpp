#include "peers/common/pid_namespace.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace peers {

std::uint32_t OwnPidFromStatus(const std::string& status, std::uint32_t pid) {
    constexpr std::string_view kKey = "NSpid:";
    std::size_t at = status.starts_with(kKey) ? 0 : status.find("\nNSpid:");
    if (at == std::string::npos) {
        return 0;
    }
    at += status[at] == '\n' ? 1 + kKey.size() : kKey.size();
    const std::size_t end = std::min(status.find('\n', at), status.size());
    std::vector<std::uint32_t> ids; // from the namespace of that /proc inwards
    for (std::size_t i = at; i < end;) {
        if (status[i] == '\t' || status[i] == ' ') {
            ++i;
            continue;
        }
        std::uint32_t id = 0;
        const auto [next, ec] = std::from_chars(status.data() + i, status.data() + end, id);
        const std::size_t after = static_cast<std::size_t>(next - status.data());
        if (ec != std::errc() || id == 0 ||
            (after < end && status[after] != '\t' && status[after] != ' ')) {
            return 0;
        }
        ids.push_back(id);
        i = after;
    }
    return !ids.empty() && ids.front() == pid ? ids.back() : 0;
}

} // namespace peers
