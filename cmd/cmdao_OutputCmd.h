// The NT-domain query: asks the command-handler service for the Windows domain names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Each wait for the service's answer (its connect, each piece of the reply) is bounded, and
// so is the whole exchange (open, send and answer together) in time, and the answer in size:
// a service that is busy, trickles its reply, or never stops sending cannot hold the request
// or fill the memory.
inline constexpr std::uint32_t CMDAO_REPLY_TIMEOUT_SECONDS = 30;
inline constexpr std::uint32_t CMDAO_REPLY_TOTAL_TIMEOUT_MS = 60000;
inline constexpr std::size_t CMDAO_MAX_REPLY_CHARS = std::size_t{1} << 22; // 4 Mi characters

// Appends the service's domain names, in its order, to `list`. True when the service
// answered (also with no names); false when the exchange failed, leaving `list` unchanged.
bool cmdao_GetNTDomain(std::vector<std::u16string>& list);

// Appends the names of a reply: one a line, up to the text's end, its first NUL or its first
// empty line, each cut to 259 characters.
void cmdao_SplitReply(const std::u16string& reply, std::vector<std::u16string>& list);

// The prefix followed by the tick count and the calling thread's id, as signed decimals.
std::u16string cmdao_MakeUniqueName(const char16_t* prefix);

// Sends `byteCount` bytes of `command` to the service and collects its answer from the reply
// pipe `replyPipeName` into `reply`.
bool cmdao_PipeSendAndRecv(const char16_t* command, std::uint32_t byteCount,
                           const char16_t* replyPipeName, std::u16string& reply);
