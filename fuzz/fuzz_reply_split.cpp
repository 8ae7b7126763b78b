// The NT-domain query's split of a reply into names, over arbitrary UTF-16LE: the names must
// be exactly the reply's lines up to its first NUL or empty line, each cut to 259 characters,
// handed over after what the list held, and the reply given up once they are cut.
#include "cmd/cmdao_OutputCmd.h"
#include "fuzz/fuzz_check.h"
#include "pipe/utf16le.h"

#include <string_view>

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string reply;
    AppendUtf16Le(reply, data, size / 2);
    std::vector<std::u16string> names{u"EARLIER"};
    std::u16string consumed = reply;
    cmdao_SplitReply(consumed, [&names](const char16_t* name) { names.emplace_back(name); });
    Check(consumed.empty());

    std::vector<std::u16string> expected{u"EARLIER"};
    std::u16string_view rest(reply);
    rest = rest.substr(0, rest.find(u'\0'));
    while (!rest.empty()) {
        const std::size_t end = rest.find(u'\n');
        const std::u16string_view line = rest.substr(0, end);
        if (line.empty()) {
            break;
        }
        expected.emplace_back(line.substr(0, 259));
        if (end == std::u16string_view::npos) {
            break;
        }
        rest = rest.substr(end + 1);
    }
    Check(names == expected);
    return 0;
}
