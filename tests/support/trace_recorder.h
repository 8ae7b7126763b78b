// Tests link this in place of the trace facility: every dbg_Trace and dbg_TraceLib call is
// recorded with its level, source, line, format and arguments, to be checked exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TraceRecord {
    bool viaLogServer; // dbg_Trace; false for dbg_TraceLib
    int level;
    std::u16string source;
    int line;
    std::u16string format;
    std::vector<std::int64_t> numbers;   // "%d" and "%u" arguments, in order
    std::vector<std::u16string> strings; // "%s" arguments, in order
};

std::vector<TraceRecord> RecordedTraces();
void ClearTraces();
// Records made at `line` of `source`.
std::vector<TraceRecord> TracesAt(const std::u16string& source, int line);

} // namespace testsupport
