#include "peers/cmdhandler/bad_commands.h"

namespace cmdhandler {

namespace {
constexpr std::uint64_t kReportEveryMs = 1000;
} // namespace

void BadCommands::Add(unsigned long pid, std::size_t bytes, std::uint64_t nowMs) {
    ++m_total;
    ++m_pending;
    m_pendingBytes += bytes;
    m_lastPid = pid;
    Report(nowMs); // the first after a quiet second is said at once
}

void BadCommands::Report(std::uint64_t nowMs, bool now) {
    if (m_pending == 0 || (!now && m_everReported && nowMs - m_lastReportMs < kReportEveryMs)) {
        return;
    }
    std::fprintf(m_out,
                 "bad commands ignored: %llu (%llu bytes) since the last report, %llu in all; "
                 "the last from process %lu\n",
                 static_cast<unsigned long long>(m_pending),
                 static_cast<unsigned long long>(m_pendingBytes),
                 static_cast<unsigned long long>(m_total), m_lastPid);
    m_pending = 0;
    m_pendingBytes = 0;
    m_lastReportMs = nowMs;
    m_everReported = true;
}

} // namespace cmdhandler
