#include "platform/win32/posix/message_framing.h"

#include "platform/win32/posix/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace win32_posix {
namespace {

constexpr std::size_t kStagingSize = 64 * 1024;
// The message buffer grows with what arrives, never with what a header claims.
constexpr std::size_t kMinGrowth = 256 * 1024;

// The room of the last large message, kept for the process's next one: fresh memory costs a
// page fault every 4 KiB, which made a large message crawl when each took new room.
struct SpareRoom {
    std::mutex lock;
    std::unique_ptr<char[]> room;
    std::size_t size = 0;
};
SpareRoom& Spare() {
    static SpareRoom* spare = new SpareRoom; // never destroyed: ends may outlive statics
    return *spare;
}
constexpr std::size_t kMostSpare = 16 * 1024 * 1024;

std::unique_ptr<char[]> TakeRoom(std::size_t& size) {
    SpareRoom& spare = Spare();
    const std::lock_guard guard(spare.lock);
    if (spare.room && spare.size >= size) {
        size = spare.size;
        spare.size = 0;
        return std::move(spare.room);
    }
    return std::make_unique_for_overwrite<char[]>(size);
}

void GiveRoom(std::unique_ptr<char[]> room, std::size_t size) {
    SpareRoom& spare = Spare();
    const std::lock_guard guard(spare.lock);
    if (room && size <= kMostSpare && size > spare.size) {
        spare.room = std::move(room);
        spare.size = size;
    }
}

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
    m_writerClosed = false;
    m_haveHeader = false;
    m_whole = false;
    m_inStaging = false;
    m_length = 0;
    m_delivered = 0;
    GiveRoom(std::move(m_message), m_messageRoom);
    m_messageSize = m_messageRoom = 0;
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
    const std::size_t room = kStagingSize - m_end;
    const long n = ReadRetry(fd, m_buffer.get() + m_end, room);
    if (n > 0) {
        m_end += static_cast<std::size_t>(n);
        m_ended = m_writerClosed && static_cast<std::size_t>(n) < room;
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return -1;
    }
    m_ended = true; // the end, or a reset connection: the same for the reader
    return 0;
}

FrameReader::~FrameReader() {
    GiveRoom(std::move(m_message), m_messageRoom);
}

void FrameReader::MakeRoom(std::size_t bytes) {
    if (bytes <= m_messageRoom) {
        return;
    }
    std::size_t room = std::max(bytes, std::min<std::size_t>(m_length, 2 * m_messageRoom));
    auto bigger = TakeRoom(room);
    if (m_messageSize > 0) {
        std::memcpy(bigger.get(), m_message.get(), m_messageSize);
    }
    GiveRoom(std::exchange(m_message, std::move(bigger)), m_messageRoom);
    m_messageRoom = room;
}

FrameReader::Collected FrameReader::Collect(int fd) {
    while (!m_haveHeader) {
        if (Available() >= kFrameHeaderSize) {
            const auto* h = reinterpret_cast<const unsigned char*>(m_buffer.get() + m_begin);
            m_length = std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 |
                       std::uint32_t{h[3]} << 24;
            m_begin += kFrameHeaderSize;
            m_haveHeader = true;
            m_messageSize = 0;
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
        if (m_messageSize == 0 && Available() >= m_length) {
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
        const std::size_t take = std::min(Available(), m_length - m_messageSize);
        if (take > 0) {
            MakeRoom(m_messageSize + take);
            std::memcpy(m_message.get() + m_messageSize, m_buffer.get() + m_begin, take);
        }
        m_messageSize += take;
        m_begin += take;
        if (m_messageSize == m_length) {
            m_inStaging = false;
            return Collected::Whole;
        }
        if (m_ended) {
            return Collected::Ended;
        }
        MakeRoom(
            std::min<std::size_t>(m_length, m_messageSize + std::max(kMinGrowth, m_messageSize)));
        // Never past this message: the room may be larger (kept from a larger one), and what
        // follows belongs to the next.
        const std::size_t want = std::min<std::size_t>(m_messageRoom, m_length) - m_messageSize;
        const long n = ReadRetry(fd, m_message.get() + m_messageSize, want);
        if (n > 0) {
            m_messageSize += static_cast<std::size_t>(n);
            m_ended = m_writerClosed && static_cast<std::size_t>(n) < want;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Collected::WouldBlock;
        }
        if (n <= 0) {
            m_ended = true;
        }
    }
}

bool FrameReader::Deliver(char* buffer, DWORD size, DWORD& done) {
    const char* data = m_inStaging ? m_buffer.get() + m_begin : m_message.get() + m_delivered;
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
    m_messageSize = 0;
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
            m_messageSize = 0;
            m_begin = m_end = 0;
            return !messageMode && done > 0 ? Result::Done : Result::Broken;
        }
    }
}

} // namespace win32_posix
