// An account as people write it down: "S-1-5-18", "S-1-22-1-1000".
#pragma once

#include <string>

#include "pipe/pipe_Account.h"

namespace peers {

// The SID's string form; empty when the account is unknown or its SID malformed.
std::string SidText(const PipeAccount& account);

} // namespace peers
