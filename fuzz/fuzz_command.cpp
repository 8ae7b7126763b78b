// cmdhandler's reading of a command, over arbitrary bytes: whatever it takes for a reply pipe
// name must be a non-empty name without tab or NUL that the command really carries after
// CMDHO_GET_NT_DOMAIN.
#include "fuzz/fuzz_check.h"
#include "peers/cmdhandler/command.h"
#include "pipe/utf16le.h"

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::u16string> pipe = cmdhandler::ReplyPipeOf(bytes);
    if (!pipe) {
        return 0;
    }
    std::u16string text;
    AppendUtf16Le(text, data, size / 2);
    Check(!pipe->empty());
    Check(pipe->find_first_of(std::u16string(u"\t\0", 2)) == std::u16string::npos);
    Check(text.starts_with(u"CMDHO_GET_NT_DOMAIN\t"));
    Check(text.find(*pipe) != std::u16string::npos);
    return 0;
}
