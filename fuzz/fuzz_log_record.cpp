// The log server's reading of a connection: records split on NUL, each parsed as LOG_WRITE.
// A record it takes must come out as one line of strict JSON in well-formed UTF-8 holding the
// record's fields; a record it refuses must be reported on one line.
#include "fuzz/fuzz_check.h"
#include "tests/strict_json/strict_json.h"
#include "peers/logserver/log_record.h"

#include <string>

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::u16string& text : logserver::SplitRecords(bytes)) {
        Check(!text.empty() && text.find(u'\0') == std::u16string::npos);
        const logserver::ParseResult parsed = logserver::ParseLogRecord(text);
        if (!parsed.record) {
            Check(!parsed.error.empty());
            const std::string report = logserver::EscapedForReport(text, 80);
            Check(report.find('\n') == std::string::npos);
            const auto quoted = strictjson::Parse(report);
            Check(quoted && quoted->kind == strictjson::Value::Kind::String);
            continue;
        }
        const logserver::LogRecord& r = *parsed.record;
        const std::string line = logserver::ToJsonLine(r);
        Check(line.find('\n') == std::string::npos);
        const auto object = strictjson::Parse(line);
        Check(object && object->kind == strictjson::Value::Kind::Object);
        const auto field = [&](const char* name) {
            const strictjson::Value* v = object->Member(name);
            Check(v != nullptr);
            return v->text;
        };
        Check(field("time") == std::to_string(r.time));
        Check(field("pid") == std::to_string(r.pid));
        Check(field("tid") == std::to_string(r.tid));
        Check(field("level") == std::to_string(r.level));
        Check(field("line") == std::to_string(r.line));
        Check(field("source") == strictjson::ExpectedUtf8(r.source));
        Check(field("message") == strictjson::ExpectedUtf8(r.message));
        Check(text.starts_with(u"LOG_WRITE\t") && text.ends_with(r.message));
    }
    return 0;
}
