// The NT-domain query: asks the command-handler service for the Windows domain names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Each wait for the service's answer (its connect, each piece of the reply) is bounded, and
// so is the whole exchange (open, send and answer together) in time, and the answer in size:
// a service that is busy, trickles its reply, or never stops sending cannot hold the request
// or fill the memory.
inline constexpr std::uint32_t CMDAO_REPLY_TIMEOUT_SECONDS = 30;
inline constexpr std::uint32_t CMDAO_REPLY_TOTAL_TIMEOUT_MS = 60000;
// The answer is held as UTF-16 and every name becomes a node of the response document, so
// these two caps bound a run's memory: at most 1 Mi characters (2 MiB of UTF-16) and at most
// 131,072 names. An answer beyond either counts as a failed exchange.
inline constexpr std::size_t CMDAO_MAX_REPLY_CHARS = std::size_t{1} << 20;
inline constexpr std::size_t CMDAO_MAX_NAMES = std::size_t{1} << 17;

// Appends the service's domain names, in its order, to `list`. True when the service
// answered (also with no names); false when the exchange failed, leaving `list` unchanged.
bool cmdao_GetNTDomain(std::vector<std::u16string>& list);

// The same query, handing each name (zero-terminated, valid during the call) to `onName`
// in the service's order instead of collecting them: a long answer never has to be held
// twice. Nothing is handed over when the exchange fails.
using cmdao_NameSink = std::function<void(const char16_t* name)>;
bool cmdao_GetNTDomain(const cmdao_NameSink& onName);

// Hands over the names of a reply: one a line, up to the text's end, its first NUL or its
// first empty line, each cut to 259 characters. Takes the text over from `reply`, which is
// left empty: the text is never held twice.
void cmdao_SplitReply(std::u16string& reply, const cmdao_NameSink& onName);

// The prefix followed by the tick count and the calling thread's id, as signed decimals, and
// "_" with 16 hex digits nobody can foresee.
std::u16string cmdao_MakeUniqueName(const char16_t* prefix);

// Sends `byteCount` bytes of `command` to the service and collects its answer from the reply
// pipe `replyPipeName` into `reply`.
bool cmdao_PipeSendAndRecv(const char16_t* command, std::uint32_t byteCount,
                           const char16_t* replyPipeName, std::u16string& reply);
