#include "peers/cmdhandler/fair_share.h"

#include <algorithm>

namespace cmdhandler {

std::string FairShare::KeyOf(const PipeAccount& account) {
    // The unused tail of the SID is zero, so equal SIDs give equal keys.
    return account.known
               ? std::string(reinterpret_cast<const char*>(account.sid), sizeof account.sid)
               : std::string();
}

const char* FairShare::Take(DWORD pid, const PipeAccount& account) {
    if (held_ >= slots_) {
        return "every answer slot is taken";
    }
    if (processes_.count(pid) != 0) {
        return "its process has an answer running";
    }
    const std::string key = KeyOf(account);
    const auto it = accounts_.find(key);
    const int holds = it == accounts_.end() ? 0 : it->second;
    const bool alone = accounts_.size() == (it == accounts_.end() ? 0u : 1u);
    const int share = std::max(1, alone ? slots_ - slots_ / 4 : slots_ / 2);
    if (holds >= share) {
        return "its account holds its share of the answer slots";
    }
    ++held_;
    ++processes_[pid];
    ++accounts_[key];
    return nullptr;
}

void FairShare::Give(DWORD pid, const PipeAccount& account) {
    --held_;
    if (--processes_[pid] == 0) {
        processes_.erase(pid);
    }
    const std::string key = KeyOf(account);
    if (--accounts_[key] == 0) {
        accounts_.erase(key);
    }
}

} // namespace cmdhandler
