#include "platform/dursavel/request.h"

#include "platform/minnowfal/utf_converter.h"

#include <algorithm>

namespace dursavel {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::u16string DecodeComponent(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.push_back(' ');
            continue;
        }
        if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
            HexValue(raw[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
            i += 2;
            continue;
        }
        bytes.push_back(c);
    }
    std::u16string text = UTFConverter::FromUtf8(bytes);
    std::replace(text.begin(), text.end(), u'\0', u'\xFFFD');
    return text;
}

} // namespace

void ParseFormParameters(std::string_view text, std::vector<Parameter>& out) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);

        const std::size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        if (name.empty()) {
            continue;
        }
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        out.push_back({DecodeComponent(name), DecodeComponent(value)});
    }
}

} // namespace dursavel
