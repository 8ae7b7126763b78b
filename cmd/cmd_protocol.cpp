#include "cmd/cmd_protocol.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::uint32_t kUpToNul = 0xFFFFFFFF;
constexpr std::size_t kInitialRoom = 1024;

std::size_t WideLength(const char16_t* text) {
    return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

// Decimal text of an integer, widened into a 256-character scratch buffer.
template <typename Int>
void AddDecimal(CCmdProtocol& record, Int value) {
    char digits[256];
    const auto result = std::to_chars(digits, digits + sizeof digits - 1, value);
    char16_t wide[256];
    const auto end = std::copy(digits, result.ptr, wide);
    *end = u'\0';
    record.AddField(wide);
}

} // namespace

CCmdProtocol::CCmdProtocol(std::basic_ostream<char16_t>* stream)
    : m_strSeparator(u"\t"), m_nPos(0), m_pStream(stream), m_bFirstField(true), m_bMatchWhole(0) {
    m_strText.reserve(kInitialRoom);
}

CCmdProtocol::CCmdProtocol(const char16_t* text, std::uint32_t byteCount,
                           std::basic_ostream<char16_t>* stream)
    : m_strSeparator(u"\t"), m_nPos(0), m_pStream(stream), m_bMatchWhole(0) {
    if (text != nullptr) {
        // An odd last byte is half a character and is dropped.
        const std::size_t length = byteCount == kUpToNul ? WideLength(text) : byteCount / 2;
        m_strText.assign(text, length);
    }
    m_bFirstField = m_strText.empty();
}

CCmdProtocol::~CCmdProtocol() = default;

CCmdProtocol& CCmdProtocol::AddField(const char16_t* text, std::uint32_t length) {
    const std::size_t n = length == kUpToNul ? WideLength(text) : length;
    // Doubling ahead of a field that does not fit keeps a long record's building linear.
    if (m_strText.capacity() - m_strText.size() < m_strSeparator.size() + n) {
        m_strText.reserve(2 * m_strText.capacity());
    }
    if (m_bFirstField) {
        m_bFirstField = false;
    } else {
        m_strText += m_strSeparator;
    }
    if (text != nullptr) {
        m_strText.append(text, n);
    }
    return *this;
}

CCmdProtocol& CCmdProtocol::AddInt(std::int32_t value) {
    AddDecimal(*this, value);
    return *this;
}

CCmdProtocol& CCmdProtocol::AddUInt(std::uint32_t value) {
    AddDecimal(*this, value);
    return *this;
}

CCmdProtocol& CCmdProtocol::GetNextToken(TokenCallback callback, void* context) {
    const std::size_t size = m_strText.size();
    const auto pos = static_cast<std::size_t>(m_nPos);
    if (pos >= size) {
        callback(context, m_strText, -1, -1);
        return *this;
    }
    std::size_t found = std::u16string::npos;
    // An emptied separator would match everywhere and never advance: treat it as absent.
    if (!m_strSeparator.empty()) {
        found = m_bMatchWhole == 0 ? m_strText.find_first_of(m_strSeparator, pos)
                                   : m_strText.find(m_strSeparator, pos);
    }
    if (found == std::u16string::npos) {
        callback(context, m_strText, m_nPos, static_cast<std::int32_t>(size - pos));
        m_nPos = static_cast<std::int32_t>(size);
        return *this;
    }
    callback(context, m_strText, m_nPos, static_cast<std::int32_t>(found - pos));
    const std::size_t skip = m_bMatchWhole == 0 ? 1 : m_strSeparator.size();
    m_nPos = static_cast<std::int32_t>(found + skip);
    return *this;
}

void CopyTokenToBuffer(void* context, const std::u16string& text, std::int32_t start,
                       std::int32_t length) {
    auto* token = static_cast<TokenBuffer*>(context);
    if (token == nullptr || token->buffer == nullptr || token->capacity < 1) {
        return; // no room even for the NUL
    }
    if (start < 0 || static_cast<std::size_t>(start) > text.size()) {
        token->buffer[0] = u'\0';
        return;
    }
    // Never read past the text, never write past the buffer.
    const std::size_t available = text.size() - static_cast<std::size_t>(start);
    std::size_t count = length < 0 ? 0 : static_cast<std::size_t>(length);
    count = std::min({count, available, static_cast<std::size_t>(token->capacity - 1)});
    const auto first = text.begin() + start;
    std::copy(first, first + static_cast<std::ptrdiff_t>(count), token->buffer);
    token->buffer[count] = u'\0';
}
