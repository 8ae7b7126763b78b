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

} // namespace testsupport
