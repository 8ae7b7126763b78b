// How soon a service must stop after SIGTERM: within a second. The thread sanitizer's
// bookkeeping slows a process's exit beyond that on its own, so its builds allow more.
#pragma once

#include <chrono>

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline constexpr std::chrono::milliseconds kStopBound{kThreadSanitizer ? 3000 : 1000};

} // namespace testsupport
