// The Event Log: the service's own event source (registered by the installer under the
// service's name, its message file the service's executable), one message per kind.
#include "peers/common/service_events.h"
#include "peers/common/event_share.h"
#include "peers/common/service_main.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>

#include "peer_messages.h" // made by windmc from peer_messages.mc

namespace peers {

namespace {

// Ten record events at once, then one a minute: a day of flood adds at most some 1,500
// entries to the Application log.
constexpr unsigned kRecordBurst = 10;
constexpr std::uint64_t kRecordEveryMs = 60 * 1000;

std::mutex g_lock;
HANDLE g_source = nullptr;
EventShare g_share(kRecordBurst, kRecordEveryMs);

struct Message {
    DWORD id;
    WORD type;
};

Message MessageOf(ServiceEvent event) {
    switch (event) {
    case ServiceEvent::Listening:
        return {MSG_LISTENING, EVENTLOG_INFORMATION_TYPE};
    case ServiceEvent::Stopped:
        return {MSG_STOPPED, EVENTLOG_INFORMATION_TYPE};
    case ServiceEvent::StoppedBadly:
        return {MSG_STOPPED_BADLY, EVENTLOG_ERROR_TYPE};
    case ServiceEvent::Serving:
        return {MSG_SERVING, EVENTLOG_INFORMATION_TYPE};
    case ServiceEvent::RefreshFailing:
        return {MSG_REFRESH_FAILING, EVENTLOG_WARNING_TYPE};
    case ServiceEvent::NoList:
        return {MSG_NO_LIST, EVENTLOG_ERROR_TYPE};
    case ServiceEvent::Withdrawn:
        return {MSG_WITHDRAWN, EVENTLOG_WARNING_TYPE};
    case ServiceEvent::CannotServe:
        return {MSG_CANNOT_SERVE, EVENTLOG_ERROR_TYPE};
    case ServiceEvent::CannotOpen:
        return {MSG_CANNOT_OPEN, EVENTLOG_ERROR_TYPE};
    case ServiceEvent::RecordNotStored:
        return {MSG_RECORD_NOT_STORED, EVENTLOG_ERROR_TYPE};
    case ServiceEvent::RecordsRefused:
        return {MSG_RECORDS_REFUSED, EVENTLOG_WARNING_TYPE};
    case ServiceEvent::RecordForged:
        return {MSG_RECORD_FORGED, EVENTLOG_WARNING_TYPE};
    case ServiceEvent::RunFailed:
        return {MSG_RUN_FAILED, EVENTLOG_WARNING_TYPE};
    }
    return {MSG_LISTENING, EVENTLOG_INFORMATION_TYPE};
}

std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        size);
    return wide;
}

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

void ReportServiceEvent(ServiceEvent event, const std::string& text) {
    if (!RunningAsService()) {
        return; // a console run's standard error says it all
    }
    const std::lock_guard<std::mutex> guard(g_lock);
    std::string line = text;
    if (IsRecordEvent(event)) {
        const EventShare::Verdict verdict = g_share.Admit(NowMs());
        if (!verdict.log) {
            return;
        }
        if (verdict.heldBack > 0) {
            line += " (" + std::to_string(verdict.heldBack) +
                    " record events before this one were not logged: past the Event Log's "
                    "share of 10 at once, then one a minute)";
        }
    } else if ((event == ServiceEvent::Stopped || event == ServiceEvent::StoppedBadly) &&
               g_share.HeldBack() > 0) {
        line += " (" + std::to_string(g_share.HeldBack()) +
                " record events were not logged: past the Event Log's share)";
    }
    if (g_source == nullptr) {
        g_source = RegisterEventSourceW(nullptr, ServiceName());
        if (g_source == nullptr) {
            return;
        }
    }
    const Message message = MessageOf(event);
    const std::wstring wide = Wide(line);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(g_source, message.type, 0, message.id, nullptr, 1, 0, strings, nullptr);
}

} // namespace peers
