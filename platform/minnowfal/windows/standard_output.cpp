#include "platform/minnowfal/standard_output.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace minnowfal {

bool PrepareStandardOutput() {
    // Without a standard output the CRT's descriptor 1 has no handle behind it.
    if (_get_osfhandle(_fileno(stdout)) < 0) {
        return false;
    }
    // Text mode would turn every "\n" of the document into "\r\n".
    return _setmode(_fileno(stdout), _O_BINARY) != -1;
}

} // namespace minnowfal
