#include "platform/win32/posix/kept_endpoints.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace win32_posix {
namespace {

struct Kept {
    std::string id;
    // Shared, so that a connect in flight keeps its descriptor open while another thread
    // replaces the entry: a number closed and reused meanwhile would lead elsewhere.
    std::shared_ptr<const UniqueFd> at;
    uid_t owner = 0;
    bool messageType = true;
    bool foreign = false; // owner is not our account
};

// A process talks to a handful of names; the oldest goes first.
constexpr std::size_t kMostKept = 8;

std::mutex g_mutex;
std::vector<Kept> g_kept;

void Forget(const std::string& id, const std::shared_ptr<const UniqueFd>& at) {
    std::lock_guard lock(g_mutex);
    std::erase_if(g_kept, [&](const Kept& k) { return k.id == id && k.at == at; });
}

} // namespace

ConnectOutcome ConnectThroughKept(const std::string& id, UniqueFd& socket, ucred& peer,
                                  bool& messageType, bool& foreign) {
    Kept kept;
    {
        std::lock_guard lock(g_mutex);
        const auto it =
            std::find_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.id == id; });
        if (it == g_kept.end()) {
            return ConnectOutcome::Failed;
        }
        kept = *it;
    }
    const ConnectOutcome outcome =
        TryConnect("/proc/self/fd/" + std::to_string(kept.at->get()), socket);
    if (outcome == ConnectOutcome::Connected) {
        if (PeerCredentials(socket.get(), peer) && peer.uid == kept.owner) {
            messageType = kept.messageType;
            foreign = kept.foreign;
            return outcome;
        }
        socket.reset(); // the listener passed its socket to another account: not ours to use
        Forget(id, kept.at);
        return ConnectOutcome::Failed;
    }
    if (outcome != ConnectOutcome::Busy) {
        Forget(id, kept.at);
    }
    return outcome;
}

void KeepEndpoint(const std::string& id, UniqueFd at, uid_t owner, bool messageType) {
    auto shared = std::make_shared<const UniqueFd>(std::move(at));
    std::lock_guard lock(g_mutex);
    std::erase_if(g_kept, [&](const Kept& k) { return k.id == id; });
    if (g_kept.size() == kMostKept) {
        g_kept.erase(g_kept.begin());
    }
    g_kept.push_back(Kept{id, std::move(shared), owner, messageType, owner != ::geteuid()});
}

} // namespace win32_posix
