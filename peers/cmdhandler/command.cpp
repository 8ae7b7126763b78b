#include "peers/cmdhandler/command.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "cmd/cmd_protocol.h"
#include "pipe/utf16le.h"

namespace cmdhandler {

std::optional<std::u16string> ReplyPipeOf(const std::string& bytes) {
    std::u16string text;
    AppendUtf16Le(text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2);
    CCmdProtocol command(text.data(), static_cast<std::uint32_t>(text.size() * 2), nullptr);
    std::vector<std::u16string> fields;
    for (;;) {
        std::pair<std::int32_t, std::int32_t> token;
        command.GetNextToken(
            [](void* context, const std::u16string&, std::int32_t start, std::int32_t length) {
                *static_cast<std::pair<std::int32_t, std::int32_t>*>(context) = {start, length};
            },
            &token);
        if (token.first < 0) {
            break;
        }
        fields.push_back(text.substr(static_cast<std::size_t>(token.first),
                                     static_cast<std::size_t>(token.second)));
    }
    if (fields.size() != 2 || fields[0] != u"CMDHO_GET_NT_DOMAIN" || fields[1].empty() ||
        fields[1].find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return fields[1];
}

} // namespace cmdhandler
