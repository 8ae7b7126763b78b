// The one command cmdhandler understands: "CMDHO_GET_NT_DOMAIN", a tab, the reply pipe's name,
// as UTF-16LE bytes.
#pragma once

#include <optional>
#include <string>

namespace cmdhandler {

// The reply pipe's name, or nothing when the bytes are not such a command.
std::optional<std::u16string> ReplyPipeOf(const std::string& bytes);

} // namespace cmdhandler
