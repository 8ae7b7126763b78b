// Reports of what was sent as records but is not one. Each account's are summed up and
// reported at most once a second, in one line (how many, how many bytes, and the first one's
// reason), and the line comes out of the account's bytes: reported one by one, a megabyte of
// garbage made a quarter of a million lines, all of which the unit hands to the journal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "peers/logserver/fair_share.h"
#include "peers/logserver/sender.h"

namespace logserver {

class BadRecordReports {
public:
    BadRecordReports(FairShare& share, std::FILE* out) : m_share(share), m_out(out) {}

    // One bad record of `bytes` from `sender`: `reason`, and the record for an excerpt (empty
    // when there is nothing to show).
    void Add(const Sender& sender, std::size_t bytes, const std::string& reason,
             const std::u16string& text, std::uint64_t nowMs);
    // Writes the reports that are due: an account's first at once, then one a second while
    // its share has the bytes for the line. With `all` (on stop) every one left, whatever the
    // time and the share.
    void Flush(std::uint64_t nowMs, bool all = false);

private:
    struct Account {
        long count = 0;
        std::size_t bytes = 0;
        std::uint32_t pid = 0; // the first one's sender
        std::string first;     // the first one's reason and excerpt
        std::uint64_t reportedAt = 0;
        bool reported = false;
    };

    FairShare& m_share;
    std::FILE* m_out;
    std::map<std::string, Account> m_accounts; // by SID; empty for an unknown account
};

} // namespace logserver
