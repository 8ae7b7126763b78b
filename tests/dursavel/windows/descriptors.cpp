#include "tests/dursavel/descriptors.h"

#include <fcntl.h>
#include <io.h>

namespace contest {

bool MakePipe(int fds[2]) {
    return _pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

int OpenNullForReading() {
    return _open("NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long WriteTo(int fd, const void* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}

void CloseDescriptor(int fd) {
    _close(fd);
}

void Redirect(int from, int to) {
    _dup2(from, to);
}

} // namespace contest
