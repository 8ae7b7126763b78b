// The roles a pipe test binary plays when it runs itself again as a separate process:
//   --peer write NAME STEP...   connect to pipe NAME and write; steps: text:ASCII (one
//                               message of its UTF-16LE units), bytes:N (one message of N
//                               pattern bytes), empty (an empty message), sleep:MS
//   --peer hold NAME [byte]     own pipe NAME (message type, or byte type), print "ready"
//   --peer service NAME N       own pipe NAME, serve N clients one after another, print
//                               "messages:" and each message's size per client
#pragma once

#include <cstddef>
#include <string>

namespace pipetest {

int RunPeer(int argc, char** argv);

// The bytes the "bytes:N" step writes: a pattern that shows loss, duplication or reordering.
std::string PatternBytes(std::size_t count);
// Those bytes read as UTF-16LE, an odd last byte dropped.
std::u16string PatternText(std::size_t byteCount);

} // namespace pipetest
