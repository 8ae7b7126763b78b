/*
 * POSIX versions of the test's descriptor helpers, each a thin wrapper over one system call. The
 * pipe and the null device are opened close-on-exec, so a program the test executes does not
 * inherit them.
 */
#include "tests/dursavel/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace contest {

bool MakePipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

int OpenNullForReading() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

long WriteTo(int fd, const void* data, std::size_t size) {
    return static_cast<long>(::write(fd, data, size));
}

void CloseDescriptor(int fd) {
    ::close(fd);
}

void Redirect(int from, int to) {
    ::dup2(from, to);
}

} // namespace contest
