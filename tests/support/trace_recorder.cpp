#include "tests/support/trace_recorder.h"

#include <cstdarg>
#include <mutex>

#include "debug/dbg_Trace.h"

namespace testsupport {

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::vector<TraceRecord>& Records() {
    static std::vector<TraceRecord> records;
    return records;
}

void Record(bool viaLogServer, int level, const char16_t* source, int line, const char16_t* format,
            va_list args) {
    TraceRecord record{viaLogServer, level, source ? source : u"", line, format ? format : u"",
                       {},           {}};
    for (std::size_t i = 0; i + 1 < record.format.size(); ++i) {
        if (record.format[i] != u'%') {
            continue;
        }
        switch (record.format[++i]) {
        case u'd':
            record.numbers.push_back(va_arg(args, int));
            break;
        case u'u':
            record.numbers.push_back(va_arg(args, unsigned));
            break;
        case u's': {
            const char16_t* s = va_arg(args, const char16_t*);
            record.strings.emplace_back(s ? s : u"(null)");
            break;
        }
        default:
            break;
        }
    }
    const std::lock_guard<std::mutex> guard(Lock());
    Records().push_back(std::move(record));
}

} // namespace

std::vector<TraceRecord> RecordedTraces() {
    const std::lock_guard<std::mutex> guard(Lock());
    return Records();
}

void ClearTraces() {
    const std::lock_guard<std::mutex> guard(Lock());
    Records().clear();
}

std::vector<TraceRecord> TracesAt(const std::u16string& source, int line) {
    std::vector<TraceRecord> found;
    for (TraceRecord& r : RecordedTraces()) {
        if (r.source == source && r.line == line) {
            found.push_back(std::move(r));
        }
    }
    return found;
}

} // namespace testsupport

bool dbg_Init(const char16_t*, const char16_t*, int, const char16_t*, bool) {
    return true;
}

void dbg_Trace(int level, const char16_t* sourceFile, int line, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    testsupport::Record(true, level, sourceFile, line, format, args);
    va_end(args);
}

void dbg_TraceLib(int level, const char16_t* sourceFile, int line, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    testsupport::Record(false, level, sourceFile, line, format, args);
    va_end(args);
}

void dbg_Unload() {}
