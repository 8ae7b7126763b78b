#include "platform/win32/posix/endpoint_files.h"
#include "platform/win32/posix/endpoint_sockets.h"
#include "platform/win32/posix/pipe_endpoint.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace win32_posix {

void SweepLeftovers(const std::string& dir) {
    // Once per directory and process: a run that was killed leaves its endpoints behind,
    // and in a sticky directory only its own account can remove them.
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(dir).second) {
            return;
        }
    }
    // A look at a bounded number of entries: others may fill an open directory with files of
    // their own, and a run must not pay for them. What lies beyond is left to later sweeps.
    constexpr std::size_t kMostEntries = 512;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str()); d != nullptr) {
        std::size_t seen = 0;
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
            if (++seen == kMostEntries) {
                break;
            }
        }
        ::closedir(d);
    }
    const uid_t self = ::geteuid();
    // Our own markers are probed with a lock of their own, never through the kernel's lock
    // table: reading that table stalls every lock of the machine for an RCU grace period.
    constexpr std::string_view kMarker = ".lock";
    const auto isMarker = [&](const std::string& name) {
        return name.ends_with(kMarker) && name.find('.') == name.size() - kMarker.size();
    };
    // Sockets of a name that has its marker are the marker's business: spare them a look.
    std::set<std::string> marked;
    for (const std::string& name : names) {
        if (isMarker(name)) {
            marked.insert(name.substr(0, name.size() - kMarker.size()));
        }
    }
    for (const std::string& name : names) {
        const std::string key = name.substr(0, name.find('.'));
        const bool marker = isMarker(name);
        const pid_t draftMaker = DraftMaker(name);
        if (!marker && draftMaker == 0 && marked.contains(key)) {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != self) {
            continue;
        }
        if (marker) {
            UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            if (fd && FlockRetry(fd.get(), LOCK_EX | LOCK_NB) == 0 && StillLinked(fd.get())) {
                RemoveLeftovers(dir, key);
                ::unlink(path.c_str());
            }
        } else if (draftMaker != 0) {
            // A marker or socket whose maker died before it was published.
            if (DraftOfTheDead(name)) {
                ::unlink(path.c_str());
            }
        } else if (S_ISSOCK(st.st_mode)) {
            // A socket with no marker has no live owner, unless it still listens.
            UniqueFd probe;
            if (TryConnect(path, probe) == ConnectOutcome::Refused) {
                ::unlink(path.c_str());
            }
        }
    }
}

} // namespace win32_posix
