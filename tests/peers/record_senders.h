// Processes that send raw LOG_WRITE records, as another account would without the trace
// facility: the test binary runs itself in these roles.
#pragma once

#include <cstddef>

namespace peers_test {

// "--send PID COUNT": COUNT records, each on a connection of its own, that claim to come from
// process PID and from ".\Pellorin". Exit status 0 when every one was sent.
int SendClaiming(unsigned long claimedPid, int count);

// "--flood MS [CHARS]": records of its own, with messages of CHARS characters (default 200),
// as fast as it can for MS milliseconds, as many to a connection as fit in 4,000 characters;
// prints how many it sent.
int Flood(int milliseconds, std::size_t chars);

// "--garbage N": N connections of a mebibyte each, every one of them records of one
// character that are not records. Exit status 0 when every one was sent.
inline constexpr std::size_t kGarbageRecordsPerConnection = 262144; // "x" and its NUL: 4 bytes
int SendGarbage(int connections);

} // namespace peers_test
