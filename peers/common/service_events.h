// What a service tells its administrator besides its standard error: on Windows the Event
// Log (the services' own event sources, text from their message table); on Linux nothing
// more, since standard error is the journal there.
#pragma once

#include <string>

namespace peers {

// One per message of the message table (windows/peer_messages.mc), which fixes its type.
enum class ServiceEvent {
    Listening,       // information: the pipe listens (at start, and again after a withdrawal)
    Stopped,         // information: the summary when it stops
    StoppedBadly,    // error: it stopped with records lost
    Serving,         // information: the list served and how many domains
    RefreshFailing,  // warning: an older list is served meanwhile
    NoList,          // error: no list to serve, runs answer -1
    Withdrawn,       // warning: the pipe closed until there is a list
    CannotServe,     // error: the pipe cannot be served (its name taken, ...)
    CannotOpen,      // error: the output cannot be opened
    RecordNotStored, // error: a write of a trace record failed
    RecordsRefused,  // warning: a sender went past its fair share
    RecordForged,    // warning: a record claimed another process
    RunFailed,       // warning: a run traced a caught failure (level 2)
};

// Whether the event passes the Event Log's share: records come as fast as anyone sends
// them, and the Application log is the machine's.
bool IsRecordEvent(ServiceEvent event);

// Reports `text` (UTF-8, one line) as `event` of the running service; nothing outside a
// service or outside Windows.
void ReportServiceEvent(ServiceEvent event, const std::string& text);

} // namespace peers
