// The platform layer's frame reader on a hostile byte stream, arriving in pieces over a real
// socket. Input: a byte choosing the read size, a byte choosing the piece size, a byte whose
// low bit chooses message mode, then the stream. What the reader hands over must be exactly
// the whole frames of the stream (in message mode one message per read sequence, in byte
// mode their bytes run together), never part of a frame the stream leaves unfinished.
#include "fuzz/fuzz_check.h"
#include "platform/win32/posix/message_framing.h"

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using fuzzcheck::Check;
using win32_posix::FrameReader;

namespace {

std::vector<std::string> WholeFrames(const std::string& stream) {
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const std::size_t length = std::size_t{h[0]} | std::size_t{h[1]} << 8 |
                                   std::size_t{h[2]} << 16 | std::size_t{h[3]} << 24;
        if (stream.size() - at - 4 < length) {
            break;
        }
        frames.push_back(stream.substr(at + 4, length));
        at += 4 + length;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 100000) {
        return 0;
    }
    const DWORD readSize = (data[0] & 0x80) != 0 ? 70000 : 1 + (data[0] & 0x3F);
    const std::size_t piece = 1 + data[1] * 37u;
    const bool messageMode = (data[2] & 1) != 0;
    const std::string stream(reinterpret_cast<const char*>(data) + 3, size - 3);

    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0);
    FrameReader reader;
    std::vector<std::string> messages;
    std::string current;
    std::vector<char> buffer(readSize);
    std::size_t sent = 0;
    bool closed = false;
    bool broken = false;
    DWORD done = 0;
    while (!broken) {
        if (!closed) {
            if (sent < stream.size()) {
                const std::size_t n = std::min(piece, stream.size() - sent);
                const ssize_t w = ::write(fds[1], stream.data() + sent, n);
                Check(w > 0 || errno == EAGAIN);
                sent += w > 0 ? static_cast<std::size_t>(w) : 0;
            } else {
                ::close(fds[1]);
                closed = true;
            }
        }
        for (;;) {
            const FrameReader::Result r =
                reader.Step(fds[0], buffer.data(), readSize, done, messageMode);
            Check(done <= readSize);
            if (r == FrameReader::Result::Pending) {
                Check(!closed || !messageMode || done == 0);
                break;
            }
            if (r == FrameReader::Result::Broken) {
                Check(done == 0);
                broken = true;
                break;
            }
            current.append(buffer.data(), done);
            done = 0;
            if (r == FrameReader::Result::MoreData) {
                Check(messageMode);
                continue;
            }
            if (messageMode) {
                messages.push_back(std::move(current));
                current.clear();
            }
        }
    }
    ::close(fds[0]);
    Check(closed);
    const std::vector<std::string> frames = WholeFrames(stream);
    if (messageMode) {
        Check(current.empty());
        Check(messages == frames);
    } else {
        std::string all;
        for (const std::string& f : frames) {
            all += f;
        }
        Check(current == all);
    }
    return 0;
}
