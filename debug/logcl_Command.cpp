#include "debug/logcl_Command.h"

#include "cmd/cmd_protocol.h"
#include "debug/dbg_Trace.h"
#include "pipe/pipe_Util.h"

#include <bit>
#include <limits>
#include <string>

bool g_bNeedStartReported = false;

namespace {

constexpr const char16_t* kSource = u".\\logcl_Command";
constexpr int kReportLevel = 5;
// A log server that stops reading must not hold the run: a record not written in this time
// is a failed send.
constexpr DWORD kSendTimeoutMs = 2000;

} // namespace

bool logcl_LogWrite(std::int32_t time, std::uint32_t processId, std::uint32_t threadId,
                    std::int32_t level, const char16_t* sourceFile, std::int32_t line,
                    const char16_t* message) {
    CCmdProtocol record(nullptr);
    record.AddField(u"LOG_WRITE")
        .AddInt(time)
        .AddUInt(processId)
        .AddUInt(threadId)
        .AddInt(level)
        .AddField(sourceFile)
        .AddInt(line)
        .AddField(message);
    return logcl_SendToLogServer(record.m_strText.c_str());
}

bool logcl_SendToLogServer(const char16_t* text) {
    static_assert(std::endian::native == std::endian::little,
                  "the record goes out as its code units in memory: UTF-16LE");
    if (text == nullptr) {
        return false;
    }
    const std::size_t characters = std::char_traits<char16_t>::length(text) + 1; // with the NUL
    if (characters > std::numeric_limits<DWORD>::max() / 2) {
        return false; // no byte count can describe it
    }

    CPipeClient client;
    const CPipeClientCloser closer(client);
    client.SetTimeout(kSendTimeoutMs);
    if (!client.Initial(u"Log_ServerNamePipe")) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            if (!g_bNeedStartReported) {
                dbg_TraceLib(kReportLevel, kSource, 93,
                             u"Need to Start LogServer for turn on debug log.",
                             static_cast<int>(error));
                g_bNeedStartReported = true;
            }
        } else {
            dbg_TraceLib(kReportLevel, kSource, 98, u"Initial pipe client failed! err=%d",
                         static_cast<int>(error));
        }
        return false;
    }
    // Traces tell what the system does and with which pipes: never to a stranger who took
    // the log server's name.
    if (PipeAccount server; !client.ServerIsService(server)) {
        dbg_TraceLib(kReportLevel, kSource, 100,
                     u"the log pipe is not served by the log server's account! err=%d",
                     static_cast<int>(GetLastError()));
        return false;
    }
    DWORD byteCount = static_cast<DWORD>(characters * 2);
    if (!client.Send(text, &byteCount)) {
        const DWORD error = GetLastError();
        dbg_TraceLib(kReportLevel, kSource, 105, u"pipe send failed!. err=%d",
                     static_cast<int>(error));
        return false;
    }
    return true;
}
