// Each sender's fair share of the log server: a token bucket per account and one per process
// of it, so that no sender can crowd out the others' records, whatever it sends. A record is
// taken only when both buckets hold a token and the account's bucket of bytes holds its size:
// a count alone lets large records through at any volume.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "peers/logserver/sender.h"

namespace logserver {

struct Rate {
    double burst;     // records (or bytes) a quiet sender may send at once
    double perSecond; // records (or bytes) it may send each second after that
};

class FairShare {
public:
    FairShare(Rate perProcess, Rate perAccount, Rate accountBytes);

    // True when the sender may store one more record of `bytes` at `nowMs` (a monotonic clock
    // in milliseconds); a record refused takes nothing.
    bool Admit(const Sender& sender, std::size_t bytes, std::uint64_t nowMs);
    // True when the account may have `bytes` more written in its name (a report of its bad
    // records, say), which then come out of its bytes.
    bool Spend(const std::string& sid, std::size_t bytes, std::uint64_t nowMs);

    // Buckets tracked now: quiet senders are forgotten once their buckets are full again.
    std::size_t Tracked() const { return m_processes.size() + m_accounts.size(); }

private:
    struct Bucket {
        double tokens;
        std::uint64_t at; // when `tokens` was last brought up to date
    };
    struct Account {
        Bucket records;
        Bucket bytes;
    };
    static void Refill(Bucket& bucket, const Rate& rate, std::uint64_t nowMs);
    Account& AccountOf(const std::string& sid, std::uint64_t nowMs);
    void Forget(std::uint64_t nowMs);

    Rate m_process;
    Rate m_account;
    Rate m_accountBytes;
    std::map<std::pair<std::string, std::uint32_t>, Bucket> m_processes;
    std::map<std::string, Account> m_accounts;
    std::uint64_t m_lastForget = 0;
};

} // namespace logserver
