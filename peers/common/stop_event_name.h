// The event that asks a peer on Windows to stop (Windows has no SIGTERM): set by whoever
// started it, such as a test.
#pragma once

#include <string>

namespace peers {

inline std::wstring StopEventName(unsigned long processId) {
    return L"Local\\pellorin-peer-stop-" + std::to_wstring(processId);
}

} // namespace peers
