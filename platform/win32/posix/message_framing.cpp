#include "platform/win32/posix/message_framing.h"

#include "platform/win32/posix/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace win32_posix {
namespace {

constexpr std::size_t kStagingSize = 64 * 1024;
// The message buffer grows with what arrives, never with what a header claims.
constexpr std::size_t kMinGrowth = 256 * 1024;

} // namespace

void EncodeFrameHeader(std::uint32_t length, unsigned char (&header)[kFrameHeaderSize]) {
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i) {
        header[i] = static_cast<unsigned char>(length >> (8 * i));
    }
}

FrameReader::FrameReader() = default;

void FrameReader::Reset() {
    m_begin = m_end = 0;
    m_ended = false;
    m_haveHeader = false;
    m_whole = false;
    m_inStaging = false;
    m_length = 0;
    m_delivered = 0;
    m_message.clear();
    m_message.shrink_to_fit();
}

long FrameReader::Fill(int fd) {
    if (!m_buffer) {
        // Made at the first read, and left as it comes: most ends never read (every client
        // only writes), and zeroing 64 KiB each would cost a run of short connections dearly.
        m_buffer = std::make_unique_for_overwrite<char[]>(kStagingSize);
    }
    if (m_begin > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, Available());
        m_end -= m_begin;
        m_begin = 0;
    }
    const long n = ReadRetry(fd, m_buffer.get() + m_end, kStagingSize - m_end);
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

FrameReader::Collected FrameReader::Collect(int fd) {
    while (!m_haveHeader) {
        if (Available() >= kFrameHeaderSize) {
            const auto* h = reinterpret_cast<const unsigned char*>(m_buffer.get() + m_begin);
            m_length = std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 |
                       std::uint32_t{h[3]} << 24;
            m_begin += kFrameHeaderSize;
            m_haveHeader = true;
            m_message.clear();
            break;
        }
        if (m_ended) {
            return Collected::Ended;
        }
        if (Fill(fd) < 0) {
            return Collected::WouldBlock;
        }
    }
    for (;;) {
        if (m_message.empty() && Available() >= m_length) {
            m_inStaging = true; // the common case: the whole message sits in staging
            return Collected::Whole;
        }
        if (m_length <= kStagingSize) {
            if (m_ended) {
                return Collected::Ended;
            }
            if (Fill(fd) < 0) {
                return Collected::WouldBlock;
            }
            continue;
        }
        // Larger than staging: the message is gathered in a buffer of its own.
        const std::size_t take = std::min(Available(), m_length - m_message.size());
        m_message.insert(m_message.end(), m_buffer.get() + m_begin,
                         m_buffer.get() + m_begin + take);
        m_begin += take;
        if (m_message.size() == m_length) {
            m_inStaging = false;
            return Collected::Whole;
        }
        if (m_ended) {
            return Collected::Ended;
        }
        const std::size_t have = m_message.size();
        const std::size_t chunk = std::min(m_length - have, std::max(kMinGrowth, have));
        m_message.resize(have + chunk);
        const long n = ReadRetry(fd, m_message.data() + have, chunk);
        m_message.resize(have + static_cast<std::size_t>(std::max(n, 0L)));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Collected::WouldBlock;
        }
        if (n <= 0) {
            m_ended = true;
        }
    }
}

bool FrameReader::Deliver(char* buffer, DWORD size, DWORD& done) {
    const char* data = m_inStaging ? m_buffer.get() + m_begin : m_message.data() + m_delivered;
    const std::size_t take = std::min<std::size_t>(size - done, m_length - m_delivered);
    if (take > 0) {
        std::memcpy(buffer + done, data, take);
    }
    done += static_cast<DWORD>(take);
    m_delivered += take;
    if (m_inStaging) {
        m_begin += take;
    }
    if (m_delivered < m_length) {
        return false;
    }
    m_whole = false;
    m_haveHeader = false;
    m_delivered = 0;
    m_message.clear();
    return true;
}

FrameReader::Result FrameReader::Step(int fd, char* buffer, DWORD size, DWORD& done,
                                      bool messageMode) {
    for (;;) {
        if (m_whole) {
            if (Deliver(buffer, size, done)) {
                if (messageMode) {
                    return Result::Done; // also an empty message
                }
                continue;
            }
            return messageMode ? Result::MoreData : Result::Done;
        }
        if (!messageMode && done == size && size > 0) {
            return Result::Done;
        }
        switch (Collect(fd)) {
        case Collected::Whole:
            m_whole = true;
            m_delivered = 0;
            continue;
        case Collected::WouldBlock:
            return !messageMode && done > 0 ? Result::Done : Result::Pending;
        case Collected::Ended:
            // A message cut short by the end never happened: none of it is handed over.
            m_haveHeader = false;
            m_message.clear();
            m_begin = m_end = 0;
            return !messageMode && done > 0 ? Result::Done : Result::Broken;
        }
    }
}

} // namespace win32_posix
