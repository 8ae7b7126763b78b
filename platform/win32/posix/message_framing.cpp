#include "platform/win32/posix/message_framing.h"

#include "platform/win32/posix/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace win32_posix {
namespace {

constexpr std::size_t kStagingSize = 64 * 1024;
// Message data this large skips the staging buffer and goes straight to the caller's.
constexpr std::size_t kDirectRead = 16 * 1024;

} // namespace

void EncodeFrameHeader(std::uint32_t length, unsigned char (&header)[kFrameHeaderSize]) {
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i) {
        header[i] = static_cast<unsigned char>(length >> (8 * i));
    }
}

FrameReader::FrameReader() : m_buffer(kStagingSize) {}

void FrameReader::Reset() {
    m_begin = m_end = 0;
    m_ended = false;
    m_inMessage = false;
    m_left = 0;
}

long FrameReader::Fill(int fd) {
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, Available());
        m_end -= m_begin;
        m_begin = 0;
    }
    const long n = ReadRetry(fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (n > 0) {
        m_end += static_cast<std::size_t>(n);
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return -1;
    }
    m_ended = true; // the end, or a reset connection: the same for the reader
    return 0;
}

FrameReader::Result FrameReader::Step(int fd, char* buffer, DWORD size, DWORD& done,
                                      bool messageMode) {
    for (;;) {
        if (!m_inMessage) {
            if (Available() >= kFrameHeaderSize) {
                const auto* h = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_begin);
                m_left = std::uint64_t{h[0]} | std::uint64_t{h[1]} << 8 |
                         std::uint64_t{h[2]} << 16 | std::uint64_t{h[3]} << 24;
                m_begin += kFrameHeaderSize;
                m_inMessage = m_left > 0;
                if (!m_inMessage && messageMode) {
                    return Result::Done; // an empty message
                }
                continue;
            }
            // A header cut short by the end is not a message: nothing to deliver.
            if (m_ended) {
                return done > 0 ? Result::Done : Result::Broken;
            }
            if (Fill(fd) < 0) {
                return !messageMode && done > 0 ? Result::Done : Result::Pending;
            }
            continue;
        }
        const std::uint64_t want = std::min<std::uint64_t>(size - done, m_left);
        if (want == 0) {
            return messageMode ? Result::MoreData : Result::Done;
        }
        if (Available() > 0) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(want, Available()));
            std::memcpy(buffer + done, m_buffer.data() + m_begin, take);
            m_begin += take;
            done += static_cast<DWORD>(take);
            m_left -= take;
            if (m_left == 0) {
                m_inMessage = false;
                if (messageMode) {
                    return Result::Done;
                }
            }
            continue;
        }
        if (m_ended) {
            // The writer ended inside a message: hand over what came, then the end.
            return done > 0 ? Result::Done : Result::Broken;
        }
        if (want >= kDirectRead) {
            const long n = ReadRetry(fd, buffer + done, static_cast<std::size_t>(want));
            if (n > 0) {
                done += static_cast<DWORD>(n);
                m_left -= static_cast<std::uint64_t>(n);
                if (m_left == 0) {
                    m_inMessage = false;
                    if (messageMode) {
                        return Result::Done;
                    }
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return !messageMode && done > 0 ? Result::Done : Result::Pending;
            }
            m_ended = true;
            continue;
        }
        if (Fill(fd) < 0) {
            return !messageMode && done > 0 ? Result::Done : Result::Pending;
        }
    }
}

} // namespace win32_posix
