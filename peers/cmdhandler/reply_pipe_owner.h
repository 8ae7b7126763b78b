// Whose reply pipe a command names, asked before the service connects to it.
#pragma once

#include <string>

#include "pipe/pipe_Account.h"

namespace cmdhandler {

enum class PipeOwnerVerdict {
    Sender,  // the command's sender owns it
    Other,   // someone else does
    Unknown, // the system cannot tell without a connection
};

PipeOwnerVerdict ReplyPipeOwner(const std::u16string& replyPipe, const PipeAccount& sender);

} // namespace cmdhandler
