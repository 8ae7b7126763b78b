// CPutStream's output operators and assignment, whose bodies the program carries.
#include "platform/dursavel/put_stream.h"

#include "platform/win32/win32.h"

#include <charconv>
#include <memory>

CPutStream& CPutStream::operator=(const CPutStream& other) {
    m_pOut = other.m_pOut;
    return *this;
}

CPutStream& CPutStream::operator<<(const char16_t* pszText) {
    Send(pszText, true);
    return *this;
}

CPutStream& CPutStream::operator<<(const char* pszText) {
    if (pszText == nullptr) {
        return *this;
    }
    // The length asked for counts the terminator.
    const int cchNeeded = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    if (cchNeeded <= 0) {
        Send(u"", true);
        return *this;
    }
    const std::unique_ptr<char16_t[]> buffer(new char16_t[static_cast<std::size_t>(cchNeeded)]);
    const int cchDone = MultiByteToWideChar(CP_ACP, 0, pszText, -1, buffer.get(), cchNeeded);
    // A second pass that fails, or stops short of the terminator, must not send a buffer it
    // left unwritten.
    buffer[cchDone > 0 ? static_cast<std::size_t>(cchDone - 1) : 0] = u'\0';
    Send(buffer.get(), true);
    return *this;
}

CPutStream& CPutStream::operator<<(int nValue) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, nValue);
    char16_t buffer[256] = {};
    std::copy(digits, result.ptr, buffer);
    Send(buffer, true);
    return *this;
}
