// What the log server does with each connection: split it into records, refuse what is not
// a record or goes past its sender's fair share, store the rest with its sender, and count
// every outcome.
#pragma once

#include <cstdint>
#include <string>

#include "peers/common/connection_server.h"
#include "peers/logserver/bad_record_reports.h"
#include "peers/logserver/fair_share.h"
#include "peers/logserver/own_pid_memory.h"
#include "peers/logserver/record_sink.h"

namespace logserver {

struct IntakeCounts {
    long stored = 0;
    long bad = 0;       // not a record
    long unstored = 0;  // taken, but the output failed
    long refused = 0;   // past the sender's fair share
    long forged = 0;    // stored, marked as claiming another process
    long unchecked = 0; // stored, its claim could not be checked
};

class Intake {
public:
    Intake(RecordSink& sink, FairShare& share, std::size_t maxConnectionBytes)
        : m_sink(sink), m_share(share), m_maxConnectionBytes(maxConnectionBytes),
          m_badReports(share, stderr) {}

    // `nowMs`: a monotonic clock in milliseconds.
    void Take(const peers::Connection& connection, std::uint64_t nowMs);
    // Writes the reports of bad records that are due; every one left with `stopping`.
    void Report(std::uint64_t nowMs, bool stopping = false) { m_badReports.Flush(nowMs, stopping); }
    // Log rotation: reports on standard error when the output cannot be opened again.
    void Reopen();

    const IntakeCounts& Counts() const { return m_counts; }
    // One line for people and for the service manager's status.
    std::string Summary() const;

private:
    void Refused(const Sender& sender, std::uint64_t nowMs);

    RecordSink& m_sink;
    FairShare& m_share;
    std::size_t m_maxConnectionBytes;
    BadRecordReports m_badReports;
    OwnPidMemory m_ownPids;
    IntakeCounts m_counts;
    long m_refusedReported = 0;
    std::uint64_t m_lastRefusalReport = 0;
};

} // namespace logserver
