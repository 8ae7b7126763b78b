#include "peers/cmdhandler/reply_pipe_owner.h"

namespace cmdhandler {

// Windows opens a pipe to read its security, and an open of a pipe is a client's connection:
// asking would be the very visit it is meant to avoid. The reader ignores a connection that
// brings nothing, and the account is checked once connected.
PipeOwnerVerdict ReplyPipeOwner(const std::u16string&, const PipeAccount&) {
    return PipeOwnerVerdict::Unknown;
}

} // namespace cmdhandler
