// Processes that send raw LOG_WRITE records, as another account would without the trace
// facility: the test binary runs itself in these roles.
#pragma once

namespace peers_test {

// "--send PID COUNT": COUNT records, each on a connection of its own, that claim to come from
// process PID and from ".\Pellorin". Exit status 0 when every one was sent.
int SendClaiming(unsigned long claimedPid, int count);

// "--flood MS": records of its own as fast as it can for MS milliseconds, many to a
// connection; prints how many it sent.
int Flood(int milliseconds);

} // namespace peers_test
