#include "peers/logserver/intake.h"

#include <cstdio>

#include "peers/common/pid_namespace.h"
#include "peers/common/service_events.h"
#include "peers/common/sid_text.h"

namespace logserver {

namespace {
// A flood refused record by record would flood standard error in turn: one line a second.
constexpr std::uint64_t kRefusalReportMs = 1000;
// A run's caught exception: a failure an administrator should see beside the file, where
// the level-5 traces of a run that merely found no service are not.
constexpr std::int32_t kCaughtFailureLevel = 2;
} // namespace

void Intake::Take(const peers::Connection& connection, std::uint64_t nowMs) {
    Sender sender{connection.senderPid, peers::SidText(connection.senderAccount), 0};
    // A record that claims the id we see for its sender is its own whichever namespace the
    // sender is in; only another claim needs the sender's own id, which costs a read of its
    // status (ten times a system call). So a run's records go without it.
    bool ownPidLooked = false;
    const auto lookUpOwnPid = [&] {
        if (!ownPidLooked) {
            ownPidLooked = true;
            sender.ownPid = peers::OwnPid(sender.pid);
            sender = m_ownPids.Complete(sender, nowMs);
        }
    };
    if (connection.overflow) {
        ++m_counts.bad;
        m_badReports.Add(sender, connection.bytes.size(),
                         "more than " + std::to_string(m_maxConnectionBytes) + " bytes", {}, nowMs);
        return;
    }
    for (const std::u16string& text : SplitRecords(connection.bytes)) {
        const ParseResult parsed = ParseLogRecord(text);
        if (!parsed.record) {
            ++m_counts.bad;
            m_badReports.Add(sender, (text.size() + 1) * 2, parsed.error, text, nowMs);
            continue;
        }
        if (parsed.record->pid != sender.pid) {
            lookUpOwnPid();
        }
        const std::string formatted = m_sink.Format(*parsed.record, sender);
        if (!m_share.Admit(sender, formatted.size(), nowMs)) {
            Refused(sender, nowMs);
            continue;
        }
        std::string error;
        if (!m_sink.Store(formatted, error)) {
            const std::string line =
                "could not store record #" + std::to_string(++m_counts.unstored) + ": " + error;
            std::fprintf(stderr, "%s\n", line.c_str());
            peers::ReportServiceEvent(peers::ServiceEvent::RecordNotStored, line);
            continue;
        }
        ++m_counts.stored;
        const Claim claim = CheckClaim(*parsed.record, sender);
        m_counts.forged += claim == Claim::Forged ? 1 : 0;
        m_counts.unchecked += claim == Claim::Unknown ? 1 : 0;
        if (claim == Claim::Forged) {
            peers::ReportServiceEvent(peers::ServiceEvent::RecordForged, formatted);
        } else if (parsed.record->level == kCaughtFailureLevel) {
            peers::ReportServiceEvent(peers::ServiceEvent::RunFailed, formatted);
        }
    }
}

void Intake::Refused(const Sender& sender, std::uint64_t nowMs) {
    ++m_counts.refused;
    if (m_refusedReported == 0 || nowMs - m_lastRefusalReport >= kRefusalReportMs) {
        const std::string line =
            "refused " + std::to_string(m_counts.refused) +
            " records past their sender's fair share (" +
            std::to_string(m_counts.refused - m_refusedReported) +
            " since the last report; the last from pid " + std::to_string(sender.pid) + ", " +
            (sender.sid.empty() ? std::string("account unknown") : sender.sid) + ")";
        std::fprintf(stderr, "%s\n", line.c_str());
        peers::ReportServiceEvent(peers::ServiceEvent::RecordsRefused, line);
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
           std::to_string(m_counts.forged) + " forged, " + std::to_string(m_counts.unchecked) +
           " unchecked";
}

} // namespace logserver
