// The directory's list, kept in memory and refreshed in the background, so that no run ever
// waits on the directory: a run gets the last good list, or none once that is too old.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "peers/cmdhandler/domain_source.h"

namespace cmdhandler {

struct CacheTimes {
    std::chrono::milliseconds refresh{60000}; // a new lookup this long after the last began
    std::chrono::milliseconds maxAge{600000}; // a list older than this is no longer served
    // A lookup without an answer after this long counts as failed (the source can hang for
    // minutes: winbind waiting on an unreachable domain controller); the next starts only
    // once it has ended, so at most one is under way.
    std::chrono::milliseconds lookupLimit{30000};
};

class DomainCache {
public:
    // `onChange` runs on the refresh thread whenever what can be served may have changed. A
    // source whose list never changes is asked at once, here, and needs no thread.
    DomainCache(std::unique_ptr<DomainSource> source, CacheTimes times,
                std::function<void()> onChange);
    // Stops the refresh thread; a lookup that hangs in the directory is left behind, not
    // waited for.
    ~DomainCache();

    // Stops refreshing. True once the refresh thread has ended; false when it is still in a
    // lookup after `patience`: it then still uses the directory library and this object's
    // state, so the process had better end without tearing them down.
    bool Stop(std::chrono::milliseconds patience);
    DomainCache(const DomainCache&) = delete;
    DomainCache& operator=(const DomainCache&) = delete;

    // Starts the refresh thread if it is not running (it could not be started before: a
    // process limit, say); false, and said once, when it still cannot be.
    bool EnsureRefreshing();
    // The reply to serve now (UTF-16LE, one name a line), or null when no good list can be had.
    std::shared_ptr<const std::string> Reply() const;
    // Waits until the first lookup has ended, at most `patience`; true when it has.
    bool WaitForFirstLookup(std::chrono::milliseconds patience) const;
    // One line for the service manager: the source, the domains, their age or why none.
    std::string Status() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace cmdhandler
