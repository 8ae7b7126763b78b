#include "peers/logserver/fair_share.h"

#include <algorithm>
#include <iterator>

namespace logserver {

namespace {
// How often buckets that are full again are dropped: the tables stay as small as the set of
// senders of the last few seconds, however many processes a flood forks.
constexpr std::uint64_t kForgetEveryMs = 5000;
} // namespace

FairShare::FairShare(Rate perProcess, Rate perAccount)
    : m_process(perProcess), m_account(perAccount) {}

void FairShare::Refill(Bucket& bucket, const Rate& rate, std::uint64_t nowMs) {
    if (nowMs > bucket.at) {
        bucket.tokens =
            std::min(rate.burst, bucket.tokens + rate.perSecond *
                                                     static_cast<double>(nowMs - bucket.at) / 1000);
        bucket.at = nowMs;
    }
}

bool FairShare::Admit(const Sender& sender, std::uint64_t nowMs) {
    if (nowMs - m_lastForget >= kForgetEveryMs) {
        Forget(nowMs);
    }
    // A process id is taken again by other processes over time, so it is kept per account:
    // a reused id under another account starts with a bucket of its own.
    Bucket& account =
        m_accounts.try_emplace(sender.sid, Bucket{m_account.burst, nowMs}).first->second;
    Bucket& process =
        m_processes.try_emplace({sender.sid, sender.pid}, Bucket{m_process.burst, nowMs})
            .first->second;
    Refill(account, m_account, nowMs);
    Refill(process, m_process, nowMs);
    if (account.tokens < 1 || process.tokens < 1) {
        return false;
    }
    account.tokens -= 1;
    process.tokens -= 1;
    return true;
}

void FairShare::Forget(std::uint64_t nowMs) {
    m_lastForget = nowMs;
    const auto forgetFull = [nowMs](auto& table, const Rate& rate) {
        for (auto it = table.begin(); it != table.end();) {
            Refill(it->second, rate, nowMs);
            it = it->second.tokens >= rate.burst ? table.erase(it) : std::next(it);
        }
    };
    forgetFull(m_processes, m_process);
    forgetFull(m_accounts, m_account);
}

} // namespace logserver
