// The NT-domain query: asks the command-handler service for the Windows domain names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Each wait for the service's answer (its connect, each piece of the reply) is bounded.
inline constexpr std::uint32_t CMDAO_REPLY_TIMEOUT_SECONDS = 30;

// Appends the service's domain names, in its order, to `list`. True when the service
// answered (also with no names); false when the exchange failed, leaving `list` unchanged.
bool cmdao_GetNTDomain(std::vector<std::u16string>& list);

// The prefix followed by the tick count and the calling thread's id, as signed decimals.
std::u16string cmdao_MakeUniqueName(const char16_t* prefix);

// Sends `byteCount` bytes of `command` to the service and collects its answer from the reply
// pipe `replyPipeName` into `reply`.
bool cmdao_PipeSendAndRecv(const char16_t* command, std::uint32_t byteCount,
                           const char16_t* replyPipeName, std::u16string& reply);
