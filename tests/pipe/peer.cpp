#include "tests/pipe/peer.h"
#include "tests/support/accept_client.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32.h"

namespace pipetest {

namespace {

std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string PipePath(std::string_view name) {
    return u"\\\\.\\pipe\\" + Widen(name);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

int Write(const std::string& name, const std::vector<std::string>& steps) {
    const HANDLE h =
        CreateFileW(PipePath(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("open failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    int rc = 0;
    for (const std::string& step : steps) {
        std::string bytes;
        if (StartsWith(step, "sleep:")) {
            Sleep(static_cast<DWORD>(std::stoul(step.substr(6))));
            continue;
        }
        if (StartsWith(step, "text:")) {
            for (const char c : step.substr(5)) {
                bytes += c;
                bytes += '\0';
            }
        } else if (StartsWith(step, "bytes:")) {
            bytes = PatternBytes(std::stoul(step.substr(6)));
        }
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            std::printf("write failed %lu\n", static_cast<unsigned long>(GetLastError()));
            rc = 3;
        }
    }
    CloseHandle(h);
    return rc;
}

HANDLE CreateServerPipe(const std::string& name, DWORD pipeType) {
    return CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_INBOUND, pipeType | PIPE_WAIT, 1,
                            1024, 1024, 1000, nullptr);
}

int Hold(const std::string& name, bool byteType) {
    const DWORD type = byteType ? PIPE_TYPE_BYTE : PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
    const HANDLE h = CreateServerPipe(name, type);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("create failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    Sleep(60000); // the test kills the holder when it is done
    CloseHandle(h);
    return 0;
}

// Serves `clients` clients in turn, printing the sizes of each one's messages; with
// `dropFirst`, hangs up on the first one unread, as a busy service does with a silent client.
int Serve(const std::string& name, int clients, bool dropFirst) {
    const HANDLE h = CreateServerPipe(name, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("create failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<char> buf(64 * 1024);
    for (int c = 0; c < clients; ++c) {
        if (!testsupport::AcceptClient(h)) {
            std::printf("connect failed %lu\n", static_cast<unsigned long>(GetLastError()));
            return 3;
        }
        if (dropFirst && c == 0) {
            DisconnectNamedPipe(h);
            std::printf("dropped\n");
            std::fflush(stdout);
            ++clients;
            continue;
        }
        std::string line = "messages:";
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
                break; // the client closed its end
            }
            line += ' '; // not " " + ...: GCC 12 at -O3 sees an overflow
            line += std::to_string(got);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        DisconnectNamedPipe(h);
    }
    CloseHandle(h);
    return 0;
}

} // namespace

std::string PatternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t k = 0; k < count; ++k) {
        bytes[k] = static_cast<char>((k * 31 + k / 251 + 7) & 0xFF);
    }
    return bytes;
}

std::u16string PatternText(std::size_t byteCount) {
    const std::string bytes = PatternBytes(byteCount);
    std::u16string text(byteCount / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

int RunPeer(int argc, char** argv) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (args.size() >= 2 && args[0] == "write") {
        return Write(args[1], {args.begin() + 2, args.end()});
    }
    if (args.size() >= 2 && args[0] == "hold") {
        return Hold(args[1], args.size() > 2 && args[2] == "byte");
    }
    if (args.size() == 3 && args[0] == "service") {
        return Serve(args[1], std::stoi(args[2]), false);
    }
    if (args.size() == 3 && args[0] == "drop-first") {
        return Serve(args[1], std::stoi(args[2]), true);
    }
    std::fprintf(stderr, "unknown peer role\n");
    return 64;
}

} // namespace pipetest
