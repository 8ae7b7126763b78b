// Commands that are no command (an empty connection, garbage, too long), summed up: one
// line per second at most, so that a flood of them neither floods the journal nor stalls
// the service on a standard error that does not keep up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace cmdhandler {

class BadCommands {
public:
    explicit BadCommands(std::FILE* out) : m_out(out) {}

    // One more, from process `pid`, of `bytes` bytes, at `nowMs`.
    void Add(unsigned long pid, std::size_t bytes, std::uint64_t nowMs);
    // Writes what is pending once a second has passed since the last line, or at once when
    // `now` is true (on stop).
    void Report(std::uint64_t nowMs, bool now = false);

private:
    std::FILE* m_out;
    std::uint64_t m_total = 0;
    std::uint64_t m_pending = 0;
    std::uint64_t m_pendingBytes = 0;
    unsigned long m_lastPid = 0;
    std::uint64_t m_lastReportMs = 0;
    bool m_everReported = false;
};

} // namespace cmdhandler
