#include "tests/cgi/ansi_code_page.h"

#include <windows.h>

namespace contest {

// The machine's choice: windows-1252 on a western install, UTF-8 where opted in.
unsigned AnsiCodePage() {
    return GetACP();
}

} // namespace contest
