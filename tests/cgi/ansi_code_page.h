// The ANSI code page narrow text is read through, one answer per OS.
#pragma once

namespace contest {

// The code page's number, as Windows numbers them (65001 for UTF-8).
unsigned AnsiCodePage();

} // namespace contest
