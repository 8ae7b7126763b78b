#include "peers/logserver/fair_share.h"

#include <algorithm>
#include <iterator>

namespace logserver {

namespace {
// How often buckets that are full again are dropped: the tables stay as small as the set of
// senders of the last few seconds, however many processes a flood forks.
constexpr std::uint64_t kForgetEveryMs = 5000;
} // namespace

FairShare::FairShare(Rate perProcess, Rate perAccount, Rate accountBytes)
    : m_process(perProcess), m_account(perAccount), m_accountBytes(accountBytes) {}

void FairShare::Refill(Bucket& bucket, const Rate& rate, std::uint64_t nowMs) {
    if (nowMs > bucket.at) {
        bucket.tokens =
            std::min(rate.burst, bucket.tokens + rate.perSecond *
                                                     static_cast<double>(nowMs - bucket.at) / 1000);
        bucket.at = nowMs;
    }
}

FairShare::Account& FairShare::AccountOf(const std::string& sid, std::uint64_t nowMs) {
    if (nowMs - m_lastForget >= kForgetEveryMs) {
        Forget(nowMs);
    }
    Account& account =
        m_accounts
            .try_emplace(sid, Account{{m_account.burst, nowMs}, {m_accountBytes.burst, nowMs}})
            .first->second;
    Refill(account.records, m_account, nowMs);
    Refill(account.bytes, m_accountBytes, nowMs);
    return account;
}

bool FairShare::Admit(const Sender& sender, std::size_t bytes, std::uint64_t nowMs) {
    Account& account = AccountOf(sender.sid, nowMs);
    // A process id is taken again by other processes over time, so it is kept per account:
    // a reused id under another account starts with a bucket of its own.
    Bucket& process =
        m_processes.try_emplace({sender.sid, sender.pid}, Bucket{m_process.burst, nowMs})
            .first->second;
    Refill(process, m_process, nowMs);
    const auto size = static_cast<double>(bytes);
    if (account.records.tokens < 1 || process.tokens < 1 || account.bytes.tokens < size) {
        return false;
    }
    account.records.tokens -= 1;
    account.bytes.tokens -= size;
    process.tokens -= 1;
    return true;
}

bool FairShare::Spend(const std::string& sid, std::size_t bytes, std::uint64_t nowMs) {
    Account& account = AccountOf(sid, nowMs);
    if (account.bytes.tokens < static_cast<double>(bytes)) {
        return false;
    }
    account.bytes.tokens -= static_cast<double>(bytes);
    return true;
}

void FairShare::Forget(std::uint64_t nowMs) {
    m_lastForget = nowMs;
    for (auto it = m_processes.begin(); it != m_processes.end();) {
        Refill(it->second, m_process, nowMs);
        it = it->second.tokens >= m_process.burst ? m_processes.erase(it) : std::next(it);
    }
    for (auto it = m_accounts.begin(); it != m_accounts.end();) {
        Refill(it->second.records, m_account, nowMs);
        Refill(it->second.bytes, m_accountBytes, nowMs);
        const bool full = it->second.records.tokens >= m_account.burst &&
                          it->second.bytes.tokens >= m_accountBytes.burst;
        it = full ? m_accounts.erase(it) : std::next(it);
    }
}

} // namespace logserver
