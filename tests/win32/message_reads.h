// What a reader gets from a message pipe, read by read, for tests to compare with a table.
#pragma once

#include <gtest/gtest.h>

#include "platform/win32/win32.h"

#include <ostream>
#include <string>
#include <vector>

namespace win32test {

struct Read {
    BOOL ok;
    DWORD error; // when not ok
    std::string data;
};

inline bool operator==(const Read& a, const Read& b) {
    return a.ok == b.ok && (a.ok || a.error == b.error) && a.data == b.data;
}

inline void PrintTo(const Read& r, std::ostream* os) {
    *os << (r.ok ? "ok" : "error " + std::to_string(r.error)) << " \"" << r.data << "\"";
}

// Reads until the end (or a limit), each read with `size` bytes of room.
inline std::vector<Read> ReadAll(HANDLE server, DWORD size, int limit = 64) {
    std::vector<Read> reads;
    std::vector<char> buffer(size + 1);
    for (int i = 0; i < limit; ++i) {
        DWORD n = 12345;
        const BOOL ok = ReadFile(server, buffer.data(), size, &n, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        const DWORD got = ok || error == ERROR_MORE_DATA ? n : 0;
        if (got > size) { // said so, the text is not worth reading (and GCC 12 knows it)
            ADD_FAILURE() << "a read with room for " << size << " bytes gave " << got;
            break;
        }
        reads.push_back({ok, error, std::string(buffer.data(), got)});
        if (!ok && error != ERROR_MORE_DATA) {
            break;
        }
    }
    return reads;
}

inline const Read kEnd{FALSE, ERROR_BROKEN_PIPE, ""};
inline Read Ok(const std::string& s) {
    return {TRUE, ERROR_SUCCESS, s};
}
inline Read More(const std::string& s) {
    return {FALSE, ERROR_MORE_DATA, s};
}

} // namespace win32test
