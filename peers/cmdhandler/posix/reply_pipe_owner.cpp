#include "peers/cmdhandler/reply_pipe_owner.h"

#include <iterator>

#include "pipe/pipe_path.h"
#include "platform/win32/win32.h"

namespace cmdhandler {

// The pipe layer keeps each name's owner and tells it by the name alone.
PipeOwnerVerdict ReplyPipeOwner(const std::u16string& replyPipe, const PipeAccount& sender) {
    char16_t path[260];
    if (FormatPipePath(path, std::size(path), replyPipe.c_str()) >= std::size(path)) {
        return PipeOwnerVerdict::Unknown; // the open that follows fails on the name
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return PipeOwnerVerdict::Unknown; // no such pipe: the open that follows says so
    }
    PipeAccount account;
    account.known = owner != nullptr && CopySid(sizeof account.sid, account.sid, owner) != FALSE;
    LocalFree(descriptor);
    if (!account.known) {
        return PipeOwnerVerdict::Unknown;
    }
    return pipe_SameAccount(account, sender) ? PipeOwnerVerdict::Sender : PipeOwnerVerdict::Other;
}

} // namespace cmdhandler
