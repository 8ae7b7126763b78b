#include "cmd/cmdao_OutputCmd.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "cmd/cmd_protocol.h"
#include "debug/dbg_Trace.h"
#include "pipe/pipe_Server.h"
#include "pipe/pipe_Util.h"
#include "platform/win32/win32.h"

// The command goes out as its code units lie in memory, which the pipe defines as UTF-16LE.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr const char16_t* kCommandName = u"CMDHO_GET_NT_DOMAIN";
constexpr const char16_t* kServicePipe = u"Kestrane VOLK Command Handler Manager";
constexpr std::int32_t kNameCapacity = 260;

std::u16string SignedDecimal(std::int32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The names the splitting below finds: lines up to the text's end, its first NUL or its
// first empty line.
std::size_t CountNames(std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    std::size_t names = 0;
    std::size_t at = 0;
    while (at < text.size() && text[at] != u'\n') {
        ++names;
        const std::size_t end = text.find(u'\n', at);
        if (end == std::u16string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return names;
}

} // namespace

std::u16string cmdao_MakeUniqueName(const char16_t* prefix) {
    // The tick count and the thread id are easy to work out, and a pipe that others can name
    // is one they can take first or have the service fed to: a part nobody can foresee goes
    // last.
    // The system's generator: std::random_device costs a cryptographic provider's load on
    // Windows, 10 to 20 ms a run.
    std::uint64_t secret = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&secret),
                                        sizeof secret, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        std::random_device random;
        secret = (std::uint64_t{random()} << 32) | random();
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(secret));
    return prefix + SignedDecimal(static_cast<std::int32_t>(GetTickCount())) +
           SignedDecimal(static_cast<std::int32_t>(GetCurrentThreadId())) + u"_" +
           std::u16string(digits, digits + 16);
}

bool cmdao_PipeSendAndRecv(const char16_t* command, std::uint32_t byteCount,
                           const char16_t* replyPipeName, std::u16string& reply) {
    // The server re-arms this timer before every wait, so a service that never connects back,
    // or stalls halfway through its answer, cannot hold the request.
    const UniqueHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    if (timer == nullptr) {
        return false;
    }
    // One deadline for the whole exchange: a busy service name, a slow send and a trickled
    // answer share it, whatever their mix.
    const DWORD dwStartTick = GetTickCount();
    CPipeServer server;
    server.m_dwTimeout = CMDAO_REPLY_TIMEOUT_SECONDS;
    server.m_cchMaxReply = CMDAO_MAX_REPLY_CHARS;
    dbg_Trace(8, u".\\cmdao_OutputCmd", 27, u"[cmdao_PipeSendAndRecv] Send: %s", command);
    if (!PipeSendAndRecvW(command, byteCount, replyPipeName, kServicePipe, &server, timer.get(),
                          CMDAO_REPLY_TOTAL_TIMEOUT_MS)) {
        return false;
    }
    const DWORD dwElapsed = GetTickCount() - dwStartTick;
    if (dwElapsed >= CMDAO_REPLY_TOTAL_TIMEOUT_MS) {
        return false;
    }
    server.m_dwFetchTimeoutMs = CMDAO_REPLY_TOTAL_TIMEOUT_MS - dwElapsed;
    return server.FetchCmd(reply);
}

bool cmdao_GetNTDomain(std::vector<std::u16string>& list) {
    // Names arrive only once the exchange has succeeded, so a failure leaves the list as it was.
    return cmdao_GetNTDomain([&list](const char16_t* name) { list.emplace_back(name); });
}

bool cmdao_GetNTDomain(const cmdao_NameSink& onName) {
    const std::u16string replyPipeName = cmdao_MakeUniqueName(kCommandName);
    CCmdProtocol command(nullptr);
    command.AddField(kCommandName).AddField(replyPipeName.c_str());

    std::u16string reply;
    if (!cmdao_PipeSendAndRecv(command.m_strText.c_str(),
                               static_cast<std::uint32_t>(command.m_strText.size() * 2),
                               replyPipeName.c_str(), reply)) {
        return false;
    }
    if (CountNames(reply) > CMDAO_MAX_NAMES) {
        return false; // more names than a response may carry
    }
    cmdao_SplitReply(reply, onName);
    return true;
}

void cmdao_SplitReply(std::u16string& reply, const cmdao_NameSink& onName) {
    // One name per line; the list ends at the text's end, its first NUL or its first empty line.
    char16_t name[kNameCapacity] = {};
    // The record takes the reply's text over rather than copying it: a large answer is then
    // held once, and its pages are not touched a second time. A record built from the text
    // would stop at its first NUL, so this one does too.
    if (const std::size_t nul = reply.find(u'\0'); nul != std::u16string::npos) {
        reply.resize(nul);
    }
    CCmdProtocol lines(nullptr, 0, nullptr);
    lines.m_strText.swap(reply);
    lines.m_strSeparator = u"\n";
    TokenBuffer token{name, kNameCapacity};
    lines.GetNextToken(CopyTokenToBuffer, &token);
    while (name[0] != u'\0') {
        onName(name);
        token = TokenBuffer{name, kNameCapacity};
        lines.GetNextToken(CopyTokenToBuffer, &token);
    }
}
