// A genuine run slowed down at the worst moment: it arms its reply pipe under a name it is
// given (as if someone had worked the name out), says "armed", waits for SIGUSR1, and only then sends its command to the service and collects the answer, as a run
// does. Prints "answered N: NAME..." with the names it got, or "failed".
//
//   victim REPLY_PIPE
#include <algorithm>
#include <cstdio>
#include <csignal>
#include <string>

#include "pipe/pipe_Server.h"
#include "pipe/pipe_Util.h"
#include "platform/win32/win32.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: victim REPLY_PIPE\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::u16string replyPipe(name.begin(), name.end());
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    CPipeServer server;
    server.m_dwTimeout = 5;
    if (!server.Initial(replyPipe.c_str(), nullptr)) {
        std::printf("no reply pipe, err=%lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("armed\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&go, &signal);

    const std::u16string text = u"CMDHO_GET_NT_DOMAIN\t" + replyPipe;
    CPipeClient client;
    client.SetTimeout(5000);
    const CPipeClientCloser closer(client);
    PipeAccount service;
    DWORD cb = static_cast<DWORD>(text.size() * 2);
    if (!client.Initial(u"Kestrane VOLK Command Handler Manager") ||
        !client.ServerIsService(service) || !client.Send(text.data(), &cb)) {
        std::printf("failed to send, err=%lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    client.Close();
    server.m_clientAccount = service;
    std::u16string reply;
    if (!server.FetchCmd(reply)) {
        std::printf("failed\n");
        return 0;
    }
    std::string names;
    int count = 0;
    // Lines up to the first empty one, as a run reads them.
    for (std::size_t at = 0; at < reply.size() && reply[at] != u'\n';) {
        const std::size_t end = std::min(reply.find(u'\n', at), reply.size());
        ++count;
        names += ' ';
        for (std::size_t i = at; i < end; ++i) {
            names += reply[i] < 0x80 ? static_cast<char>(reply[i]) : '?';
        }
        at = end + 1;
    }
    std::printf("answered %d:%s\n", count, names.c_str());
    return 0;
}
