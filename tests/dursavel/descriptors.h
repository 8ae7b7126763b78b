// C runtime descriptors for tests, one implementation per OS: Windows' runtime has no
// pipe() or /dev/null and spells the other calls with its own types.
#pragma once

#include <cstddef>

namespace contest {

// fds[0] reads, fds[1] writes; neither is inherited by child processes. False on failure.
bool MakePipe(int fds[2]);

// The null device, opened for reading only; -1 on failure.
int OpenNullForReading();

// Bytes written, or -1.
long WriteTo(int fd, const void* data, std::size_t size);

void CloseDescriptor(int fd);

// Makes `to` refer to what `from` refers to.
void Redirect(int from, int to);

} // namespace contest
