// What the sanitizer builds change about the fault cases. A service must stop within a
// second of SIGTERM; the thread sanitizer's bookkeeping slows an exit beyond that on its own,
// so its builds allow more.
#pragma once

#include <chrono>

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline constexpr std::chrono::milliseconds kStopBound{kThreadSanitizer ? 3000 : 1000};

// The undefined-behaviour sanitizer's type checks open descriptors of their own (a pipe to
// probe memory): in a process left without spare descriptors they report false faults.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizersNeedDescriptors = true;
#else
inline constexpr bool kSanitizersNeedDescriptors = false;
#endif

// A sanitized run costs several times the CPU of a plain one: a burst of runs at once then
// outlasts the 2 s each trace waits for the log server on this machine. The bursts are cut to
// this part, and sequences of runs likewise, to keep the test command short.
inline constexpr int kSanitizedBurstDivisor = kSanitizersNeedDescriptors ? 4 : 1;

} // namespace testsupport
