#include "tests/cgi/ansi_code_page.h"

#include "platform/win32/win32.h"

namespace contest {

// The platform layer reads CP_ACP as UTF-8 (its own contract tests hold it to that).
unsigned AnsiCodePage() {
    return CP_UTF8;
}

} // namespace contest
