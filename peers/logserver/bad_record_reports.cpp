#include "peers/logserver/bad_record_reports.h"

#include <iterator>

#include "peers/logserver/log_record.h"

namespace logserver {

namespace {
constexpr std::uint64_t kReportEveryMs = 1000;
constexpr std::size_t kExcerptChars = 80;
} // namespace

void BadRecordReports::Add(const Sender& sender, std::size_t bytes, const std::string& reason,
                           const std::u16string& text, std::uint64_t nowMs) {
    Account& account = m_accounts[sender.sid];
    if (account.count++ == 0) {
        account.pid = sender.pid;
        account.first =
            text.empty() ? reason : reason + ": " + EscapedForReport(text, kExcerptChars);
    }
    account.bytes += bytes;
    Flush(nowMs);
}

void BadRecordReports::Flush(std::uint64_t nowMs, bool all) {
    for (auto it = m_accounts.begin(); it != m_accounts.end();) {
        Account& account = it->second;
        const bool due = !account.reported || nowMs - account.reportedAt >= kReportEveryMs;
        if (account.count == 0) {
            // Quiet for a whole interval: its next bad record is reported at once.
            it = due ? m_accounts.erase(it) : std::next(it);
            continue;
        }
        if (!due && !all) {
            ++it;
            continue;
        }
        const std::string line =
            "bad records from " +
            (it->first.empty() ? std::string("an unknown account") : it->first) + ": " +
            std::to_string(account.count) + " (" + std::to_string(account.bytes) +
            " bytes) since its last report; "
            "the first, from pid " +
            std::to_string(account.pid) + ": " + account.first + "\n";
        if (!all && !m_share.Spend(it->first, line.size(), nowMs)) {
            ++it; // the account's bytes are spent: its report waits, counting on
            continue;
        }
        std::fputs(line.c_str(), m_out);
        account = Account{};
        account.reported = true;
        account.reportedAt = nowMs;
        ++it;
    }
}

} // namespace logserver
