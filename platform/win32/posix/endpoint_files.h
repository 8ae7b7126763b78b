// The files behind a pipe name as every part of the endpoint code handles them: markers and
// their locks, drafts, recorded settings, the directory's entries of a name.
#pragma once

#include "platform/win32/posix/fd.h"
#include "platform/win32/posix/pipe_endpoint.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace win32_posix {

// flock(2), again after signals.
int FlockRetry(int fd, int operation);

// True when the file behind `fd` still has a name (`own` receives its status).
bool StillLinked(int fd, struct stat* own = nullptr);

// The directory entries of `key`: "<key>." and anything after.
std::vector<std::string> EntriesOf(const std::string& dir, const std::string& key);

// A private name beside `path` for a file that is being prepared, and the pid in one (0 when
// `entry` is no draft).
std::string DraftPath(const std::string& path);
pid_t DraftMaker(const std::string& entry);
bool DraftOfTheDead(const std::string& entry);

// Removes every file of `key` but its marker; only while holding the marker exclusively.
void RemoveLeftovers(const std::string& dir, const std::string& key);

// The name's settings and readable name, as its first owner records them in the marker.
void WriteSettings(int fd, const PipeSettings& s, const std::string& readable, bool fresh);
bool ReadSettings(int fd, PipeSettings& s);

// Takes instance slot `slot`: a lock of one byte of the marker.
bool LockSlot(int fd, unsigned slot);

// Takes the marker exclusively; `patient`: a lock taken for a moment by a probing client is
// waited out. Fails with errno EWOULDBLOCK.
bool LockExclusive(int markerFd, bool patient);

// A marker with the sticky bit names a pipe of one instance. Anyone may lstat the marker, so
// a client of any account then finds the instance at its usual place, without listing a
// directory that holds every pipe of the machine: many clients waiting on a busy log pipe
// would otherwise spend the server's time listing it.
inline constexpr mode_t kSoleInstanceBit = S_ISVTX;

inline bool SoleInstance(const struct stat& marker) {
    return (marker.st_mode & kSoleInstanceBit) != 0;
}

// A draft file that goes again unless kept.
struct DraftFile {
    std::string path;
    bool keep = false;
    explicit DraftFile(std::string p) : path(std::move(p)) {}
    DraftFile(const DraftFile&) = delete;
    DraftFile& operator=(const DraftFile&) = delete;
    ~DraftFile() {
        if (!keep) {
            ::unlink(path.c_str());
        }
    }
};

} // namespace win32_posix
