#include "platform/minnowfal/standard_output.h"

#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace minnowfal {

namespace {

// False only for a handle opened without the right to write, such as a file opened for
// reading. A console takes the response whatever its rights read as, and a handle the
// system tells nothing about is given the benefit of the doubt.
bool MayWrite(HANDLE handle) {
    DWORD consoleMode = 0;
    if (GetConsoleMode(handle, &consoleMode)) {
        return true;
    }
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG length = 0;
    if (!NT_SUCCESS(NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length))) {
        return true;
    }
    return (info.GrantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE)) != 0;
}

} // namespace

bool PrepareStandardOutput() {
    // Without a standard output the CRT's descriptor 1 has no handle behind it.
    const intptr_t handle = _get_osfhandle(_fileno(stdout));
    if (handle < 0 || !MayWrite(reinterpret_cast<HANDLE>(handle))) {
        return false;
    }
    // Text mode would turn every "\n" of the document into "\r\n".
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
        return false;
    }
    // The document goes out in large pieces (see the POSIX side). Before any output, once.
    // (Given no buffer, glibc keeps its own size.)
    static char buffer[kOutputBufferBytes];
    static const bool buffered = std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer) == 0;
    static_cast<void>(buffered);
    return true;
}

} // namespace minnowfal
