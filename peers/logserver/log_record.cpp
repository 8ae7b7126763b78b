#include "peers/logserver/log_record.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "cmd/cmd_protocol.h"
#include "peers/common/text.h"
#include "peers/logserver/sender.h"
#include "pipe/utf16le.h"
#include "json/text_format.h"

namespace logserver {

namespace {

constexpr int kFieldsBeforeMessage = 7;

template <typename T>
std::optional<T> Decimal(const std::u16string& field) {
    std::string ascii;
    for (const char16_t c : field) {
        if (c > 0x7F) {
            return std::nullopt;
        }
        ascii += static_cast<char>(c);
    }
    T value{};
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ascii.empty() || ec != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return value;
}

void TakeToken(void* context, const std::u16string& text, std::int32_t start, std::int32_t length) {
    auto* fields = static_cast<std::vector<std::u16string>*>(context);
    if (start >= 0) {
        fields->push_back(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    }
}

} // namespace

ParseResult ParseLogRecord(const std::u16string& text) {
    CCmdProtocol record(text.data(), static_cast<std::uint32_t>(text.size() * 2), nullptr);
    std::vector<std::u16string> fields;
    for (int i = 0; i < kFieldsBeforeMessage; ++i) {
        const std::size_t before = fields.size();
        record.GetNextToken(TakeToken, &fields);
        if (fields.size() == before) {
            return {std::nullopt, "too few fields"};
        }
    }
    // The message is everything after the seventh tab, tabs and all; no tab there at all means
    // the record ended before its message field.
    if (record.m_nPos == static_cast<std::int32_t>(text.size()) && text.back() != u'\t') {
        return {std::nullopt, "too few fields"};
    }
    if (fields[0] != u"LOG_WRITE") {
        return {std::nullopt, "not a LOG_WRITE record"};
    }
    const auto time = Decimal<std::int32_t>(fields[1]);
    const auto pid = Decimal<std::uint32_t>(fields[2]);
    const auto tid = Decimal<std::uint32_t>(fields[3]);
    const auto level = Decimal<std::int32_t>(fields[4]);
    const auto line = Decimal<std::int32_t>(fields[6]);
    if (!time || !pid || !tid || !level || !line) {
        return {std::nullopt, "a number field is not a number"};
    }
    return {LogRecord{*time, *pid, *tid, *level, fields[5], *line,
                      text.substr(static_cast<std::size_t>(record.m_nPos))},
            {}};
}

std::string ToJsonLine(const LogRecord& r) {
    const auto quoted = [](const std::u16string& s) {
        return peers::ToUtf8(Json::quoteText(s.c_str()));
    };
    return "{\"time\":" + std::to_string(r.time) + ",\"pid\":" + std::to_string(r.pid) +
           ",\"tid\":" + std::to_string(r.tid) + ",\"level\":" + std::to_string(r.level) +
           ",\"source\":" + quoted(r.source) + ",\"line\":" + std::to_string(r.line) +
           ",\"message\":" + quoted(r.message) + "}";
}

std::string ToJsonLine(const LogRecord& r, const Sender& sender) {
    // By Claim: genuine, forged, cannot be checked.
    static constexpr const char* kForged[] = {"false", "true", "null"};
    std::string line = ToJsonLine(r);
    line.pop_back(); // the closing brace
    // A SID holds only "S-", digits and dashes: nothing to escape.
    line += ",\"sender_pid\":" + std::to_string(sender.pid) +
            ",\"sender\":" + (sender.sid.empty() ? "null" : "\"" + sender.sid + "\"") +
            ",\"forged\":" + kForged[static_cast<int>(CheckClaim(r, sender))] + "}";
    return line;
}

std::vector<std::u16string> SplitRecords(const std::string& bytes) {
    std::u16string text;
    AppendUtf16Le(text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2);
    std::vector<std::u16string> records;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(u'\0', start), text.size());
        if (end > start) {
            records.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return records;
}

std::string EscapedForReport(const std::u16string& text, std::size_t maxChars) {
    return peers::ToUtf8(Json::quoteText(text.substr(0, maxChars).c_str()));
}

} // namespace logserver
