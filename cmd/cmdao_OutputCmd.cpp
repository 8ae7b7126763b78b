#include "cmd/cmdao_OutputCmd.h"

#include <bit>
#include <memory>
#include <string>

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

} // namespace

std::u16string cmdao_MakeUniqueName(const char16_t* prefix) {
    return prefix + SignedDecimal(static_cast<std::int32_t>(GetTickCount())) +
           SignedDecimal(static_cast<std::int32_t>(GetCurrentThreadId()));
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
    const std::u16string replyPipeName = cmdao_MakeUniqueName(kCommandName);
    CCmdProtocol command(nullptr);
    command.AddField(kCommandName).AddField(replyPipeName.c_str());

    std::u16string reply;
    if (!cmdao_PipeSendAndRecv(command.m_strText.c_str(),
                               static_cast<std::uint32_t>(command.m_strText.size() * 2),
                               replyPipeName.c_str(), reply)) {
        return false;
    }

    cmdao_SplitReply(reply, list);
    return true;
}

void cmdao_SplitReply(const std::u16string& reply, std::vector<std::u16string>& list) {
    // One name per line; the list ends at the text's end, its first NUL or its first empty line.
    char16_t name[kNameCapacity] = {};
    CCmdProtocol lines(reply.c_str(), 0xFFFFFFFF, nullptr);
    lines.m_strSeparator = u"\n";
    TokenBuffer token{name, kNameCapacity};
    lines.GetNextToken(CopyTokenToBuffer, &token);
    while (name[0] != u'\0') {
        list.emplace_back(name);
        token = TokenBuffer{name, kNameCapacity};
        lines.GetNextToken(CopyTokenToBuffer, &token);
    }
}
