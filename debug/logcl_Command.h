// The log-server client: one LOG_WRITE record per trace over the pipe "Log_ServerNamePipe".
#pragma once

#include <cstdint>

// The report that no log server is listening has been made (once per process).
extern bool g_bNeedStartReported;

// Builds the eight-field LOG_WRITE record and sends it; true when the whole record reached
// the log server's pipe.
bool logcl_LogWrite(std::int32_t time, std::uint32_t processId, std::uint32_t threadId,
                    std::int32_t level, const char16_t* sourceFile, std::int32_t line,
                    const char16_t* message);

// Sends `text` with its NUL as UTF-16LE code units; true when the pipe opened and all of it
// was written.
bool logcl_SendToLogServer(const char16_t* text);
