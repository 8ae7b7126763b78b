#include <sys/random.h>

#include <cerrno>

#include "platform/win32/win32.h"

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                         ULONG dwFlags) {
    if (hAlgorithm != nullptr || dwFlags != BCRYPT_USE_SYSTEM_PREFERRED_RNG) {
        return STATUS_INVALID_HANDLE; // no algorithm providers here, only the system's own
    }
    if (pbBuffer == nullptr && cbBuffer > 0) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG done = 0; done < cbBuffer;) {
        const ssize_t n = ::getrandom(pbBuffer + done, cbBuffer - done, 0);
        if (n > 0) {
            done += static_cast<ULONG>(n);
        } else if (errno != EINTR) {
            return STATUS_INVALID_PARAMETER; // a kernel without getrandom(2)
        }
    }
    return STATUS_SUCCESS;
}
