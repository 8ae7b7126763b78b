// "--journal-catcher N option|stream": the journal as the log server sees it, in a mount
// namespace of the catcher's own (root only), so the host's journal is never touched. It
// mounts a tmpfs on /run, binds /run/systemd/journal/socket there, starts `logserver
// --journal` (option) or `logserver` with JOURNAL_STREAM naming its output (stream), and prints
// "ready"; then it takes N entries, stops the server and prints each entry as
// "dgram <size>\n" or "memfd <seals> <size>\n" followed by its bytes, and last
// "exit <status>\n".
#pragma once

namespace peers_test {

int CatchJournal(int entries, bool byStream);

} // namespace peers_test
