// The tab-joined command record spoken to the local services, and its tokenizer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// Receives one token: `length` characters of `text` from `start`, or start = length = -1 at
// the end of the text.
using TokenCallback = void (*)(void* context, const std::u16string& text, std::int32_t start,
                               std::int32_t length);

// Context of CopyTokenToBuffer: a caller-owned buffer of `capacity` characters, NUL included.
struct TokenBuffer {
    char16_t* buffer;
    std::int32_t capacity;
};

// Stores the token NUL-terminated in the TokenBuffer at `context`, cut to capacity - 1
// characters; the end of the text leaves an empty string.
void CopyTokenToBuffer(void* context, const std::u16string& text, std::int32_t start,
                       std::int32_t length);

class CCmdProtocol {
public:
    // A record for building, with room for 1024 characters.
    explicit CCmdProtocol(std::basic_ostream<char16_t>* stream);

    // A record over `byteCount` bytes of `text` (0xFFFFFFFF: up to its NUL), for splitting.
    CCmdProtocol(const char16_t* text, std::uint32_t byteCount,
                 std::basic_ostream<char16_t>* stream);

    virtual ~CCmdProtocol();

    CCmdProtocol(const CCmdProtocol&) = delete;
    CCmdProtocol& operator=(const CCmdProtocol&) = delete;

    // Appends one field; a null text is an empty field. 0xFFFFFFFF: up to the NUL.
    CCmdProtocol& AddField(const char16_t* text, std::uint32_t length = 0xFFFFFFFF);
    CCmdProtocol& AddInt(std::int32_t value);
    CCmdProtocol& AddUInt(std::uint32_t value);

    // Reports the next token, or the end, to `callback` exactly once.
    CCmdProtocol& GetNextToken(TokenCallback callback, void* context);

    std::u16string m_strSeparator;
    std::u16string m_strText;
    std::int32_t m_nPos;
    std::basic_ostream<char16_t>* m_pStream; // kept for callers, never written to
    bool m_bFirstField;
    std::int32_t m_bMatchWhole; // 0: any separator character ends a token; else the whole string
};
