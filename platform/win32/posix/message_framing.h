// Messages over a byte stream: every message is a 4-byte little-endian length followed by
// that many bytes. Unlike SOCK_SEQPACKET this keeps the rest of a long message for the
// next read, carries messages larger than any socket buffer, and tells an empty message
// from the end of the connection.
#pragma once

#include "platform/win32/win32.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace win32_posix {

inline constexpr std::size_t kFrameHeaderSize = 4;

// The one byte a server ever sends its client: "you were disconnected" (DisconnectNamedPipe)
// rather than "the server closed", which Windows reports with a different error.
inline constexpr unsigned char kDisconnectNotice = 0xD1;

void EncodeFrameHeader(std::uint32_t length, unsigned char (&header)[kFrameHeaderSize]);

// The reading side of one connection. A message is handed over only once all of it has
// arrived, as Windows never shows part of a message: a writer that dies or stops halfway
// through one leaves nothing of it to read.
class FrameReader {
public:
    enum class Result {
        Pending,  // nothing more can be read without blocking
        Done,     // a message ended (message mode) or data arrived (byte mode)
        MoreData, // the buffer is full and the message goes on
        Broken,   // the writer closed and every whole message it wrote has been read
    };

    FrameReader();
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Moves message bytes from `fd` into buffer[done, size), advancing `done`, without
    // blocking. In message mode one call sequence returns at most one message; in byte
    // mode messages run together and any data completes the read.
    Result Step(int fd, char* buffer, DWORD size, DWORD& done, bool messageMode);

    // Forgets the connection: buffered and unread data is dropped.
    void Reset();

    // The writer is known to have closed its end already: all it wrote is queued, so a read
    // that returns less than it asked for has taken the last of it, and the end needs no
    // read of its own.
    void WriterClosed() { m_writerClosed = true; }

private:
    enum class Collected { Whole, WouldBlock, Ended };

    std::size_t Available() const { return m_end - m_begin; }
    // Reads more into the staging buffer: >0 bytes read, 0 at the end, -1 would block.
    long Fill(int fd);
    // Reads until the current message is whole, without blocking.
    Collected Collect(int fd);
    // Hands over what fits of the whole message; true when all of it has gone.
    bool Deliver(char* buffer, DWORD size, DWORD& done);

    std::unique_ptr<char[]> m_buffer; // staging: headers and small messages
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
    bool m_writerClosed = false;

    bool m_haveHeader = false;
    bool m_whole = false;     // the current message has arrived and is being handed over
    bool m_inStaging = false; // ... straight from the staging buffer, else from m_message
    std::uint32_t m_length = 0;
    std::size_t m_delivered = 0;
    // A message larger than what the staging buffer holds: gathered here, grown as its bytes
    // arrive (a length alone reserves nothing) and never zero-filled; the room stays for the
    // connection's next large message.
    std::unique_ptr<char[]> m_message;
    std::size_t m_messageSize = 0;
    std::size_t m_messageRoom = 0;
    void MakeRoom(std::size_t bytes);
};

} // namespace win32_posix
