#include "peers/common/process_os.h"

#include <windows.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace peers {

void DieAbruptly() {
    // Windows has no SIGKILL; being terminated is the same death without a word.
    TerminateProcess(GetCurrentProcess(), 1);
    std::abort();
}

int OpenForAppending(const std::string& path) {
    // Binary, so that lines keep their bare line feed.
    return ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_NOINHERIT | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
}

} // namespace peers
