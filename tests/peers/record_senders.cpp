#include "tests/peers/record_senders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "pipe/pipe_Util.h"
#include "platform/win32/win32.h"

namespace peers_test {

namespace {

bool SendText(const std::u16string& text, DWORD timeoutMs = 2000) {
    CPipeClient client;
    client.SetTimeout(timeoutMs);
    const CPipeClientCloser closer(client);
    DWORD cb = static_cast<DWORD>((text.size() + 1) * 2);
    return client.Initial(u"Log_ServerNamePipe") && client.Send(text.c_str(), &cb);
}

std::u16string Record(unsigned long pid, int line, const std::string& message) {
    const std::string text = "LOG_WRITE\t1797083930\t" + std::to_string(pid) + "\t" +
                             std::to_string(pid) + "\t8\t.\\Pellorin\t" + std::to_string(line) +
                             "\t" + message;
    return std::u16string(text.begin(), text.end());
}

} // namespace

int SendClaiming(unsigned long claimedPid, int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        sent += SendText(Record(claimedPid, i, "claimed " + std::to_string(i))) ? 1 : 0;
    }
    return sent == count ? 0 : 1;
}

int Flood(int milliseconds, std::size_t chars) {
    // As many to a connection as fit in a few thousand characters, at least one.
    const int perConnection = static_cast<int>(std::max<std::size_t>(1, 4000 / chars));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::u16string batch;
        for (int i = 0; i < perConnection; ++i) {
            batch += Record(GetCurrentProcessId(), i, "flood " + std::string(chars, 'f'));
            batch += u'\0';
        }
        batch.pop_back();
        if (SendText(batch)) {
            sent += perConnection;
        }
    }
    std::printf("%ld\n", sent);
    return 0;
}

int SendGarbage(int connections) {
    std::u16string garbage;
    for (std::size_t i = 0; i < kGarbageRecordsPerConnection; ++i) {
        garbage += u"x";
        garbage += u'\0';
    }
    garbage.pop_back(); // the send adds the last NUL
    int sent = 0;
    for (int i = 0; i < connections; ++i) {
        // Each waits while the server goes through the last one: a quarter of a million
        // records take a sanitizer build seconds.
        sent += SendText(garbage, 30000) ? 1 : 0;
    }
    return sent == connections ? 0 : 1;
}

} // namespace peers_test
