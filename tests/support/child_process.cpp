// What a child process is to a test whatever the OS: its output read line by line and its
// end waited for.
#include "tests/support/child_process.h"

#include <algorithm>

namespace testsupport {

using Clock = std::chrono::steady_clock;

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t nl = out_.find('\n', lineStart_);
        if (nl != std::string::npos) {
            std::string line = out_.substr(lineStart_, nl + 1 - lineStart_);
            lineStart_ = nl + 1;
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || outFd_ < 0) {
            return std::nullopt;
        }
        Pump(left);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && !Reaped()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            Kill();
            return std::nullopt;
        }
        if (!Pump(std::min(left, std::chrono::milliseconds(20)))) {
            Linger();
        }
    }
    while (Pump(std::chrono::milliseconds(0))) {
    }
    return status_;
}

} // namespace testsupport
