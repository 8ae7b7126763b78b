// An overlapped operation that has not finished yet. It has no thread of its own: it moves
// forward whenever its owner looks, in a wait on its event, in GetOverlappedResult or in
// a cancel.
#pragma once

namespace win32_posix {

class PendingIo {
public:
    PendingIo() = default;
    PendingIo(const PendingIo&) = delete;
    PendingIo& operator=(const PendingIo&) = delete;
    virtual ~PendingIo() = default;

    // The descriptor and poll events whose readiness lets Progress move; fd -1 if none.
    virtual void PollSpec(int& fd, short& events) = 0;
    // Moves the operation forward without blocking; completes it, and sets its event,
    // when it can.
    virtual void Progress() = 0;
};

} // namespace win32_posix
