#include "peers/logserver/intake.h"

#include <cstdio>

#include "peers/common/sid_text.h"

namespace logserver {

namespace {
// A flood refused record by record would flood standard error in turn: one line a second.
constexpr std::uint64_t kRefusalReportMs = 1000;
} // namespace

void Intake::Take(const peers::Connection& connection, std::uint64_t nowMs) {
    if (connection.overflow) {
        std::fprintf(stderr, "bad record #%ld: more than %zu bytes\n", ++m_counts.bad,
                     m_maxConnectionBytes);
        return;
    }
    const Sender sender{connection.senderPid, peers::SidText(connection.senderAccount)};
    for (const std::u16string& text : SplitRecords(connection.bytes)) {
        const ParseResult parsed = ParseLogRecord(text);
        if (!parsed.record) {
            std::fprintf(stderr, "bad record #%ld: %s: %s\n", ++m_counts.bad, parsed.error.c_str(),
                         EscapedForReport(text, 80).c_str());
            continue;
        }
        if (!m_share.Admit(sender, nowMs)) {
            Refused(sender, nowMs);
            continue;
        }
        std::string error;
        if (!m_sink.Store(*parsed.record, sender, error)) {
            std::fprintf(stderr, "could not store record #%ld: %s\n", ++m_counts.unstored,
                         error.c_str());
            continue;
        }
        ++m_counts.stored;
        if (IsForged(*parsed.record, sender)) {
            ++m_counts.forged;
        }
    }
}

void Intake::Refused(const Sender& sender, std::uint64_t nowMs) {
    ++m_counts.refused;
    if (m_refusedReported == 0 || nowMs - m_lastRefusalReport >= kRefusalReportMs) {
        std::fprintf(stderr,
                     "refused %ld records past their sender's fair share (%ld since the last "
                     "report; the last from pid %lu, %s)\n",
                     m_counts.refused, m_counts.refused - m_refusedReported,
                     static_cast<unsigned long>(sender.pid),
                     sender.sid.empty() ? "account unknown" : sender.sid.c_str());
        m_refusedReported = m_counts.refused;
        m_lastRefusalReport = nowMs;
    }
}

void Intake::Reopen() {
    std::string error;
    if (!m_sink.Reopen(error)) {
        std::fprintf(stderr, "cannot reopen the output: %s; writing on to the old one\n",
                     error.c_str());
    }
}

std::string Intake::Summary() const {
    return std::to_string(m_counts.stored) + " records written, " + std::to_string(m_counts.bad) +
           " bad, " + std::to_string(m_counts.unstored) + " not stored, " +
           std::to_string(m_counts.refused) + " refused past their sender's share, " +
           std::to_string(m_counts.forged) + " forged";
}

} // namespace logserver
