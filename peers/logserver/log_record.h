// One LOG_WRITE record as the log server receives it: eight tab-joined fields, the message
// last and free to hold tabs and line feeds of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logserver {

struct LogRecord {
    std::int32_t time;
    std::uint32_t pid;
    std::uint32_t tid;
    std::int32_t level;
    std::u16string source;
    std::int32_t line;
    std::u16string message;
};

// The record, or the reason it is refused.
struct ParseResult {
    std::optional<LogRecord> record;
    std::string error;
};

ParseResult ParseLogRecord(const std::u16string& text);

// One JSON object on one line (no line end), UTF-8.
std::string ToJsonLine(const LogRecord& record);

struct Sender;
// The same with the sender after the record's own keys: "sender_pid", "sender" (its SID, or
// null when unknown) and "forged" (null when the claim cannot be checked).
std::string ToJsonLine(const LogRecord& record, const Sender& sender);

// The records of one connection: UTF-16LE text, each record ended by a NUL or by the close;
// an odd last byte is dropped.
std::vector<std::u16string> SplitRecords(const std::string& bytes);

// A refused record for a report: a JSON string (quotes, escapes, UTF-8), so that it stays on
// one line whatever it holds; cut to `maxChars` characters of the record.
std::string EscapedForReport(const std::u16string& text, std::size_t maxChars);

} // namespace logserver
