#include "platform/minnowfal/output_stream_converter.h"

#include "platform/minnowfal/utf_converter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

OutputStreamConverter::OutputStreamConverter(CharEncoding encoding, std::ostream* pStream)
    : m_encoding(encoding), m_pStream(pStream), m_cbWritten(0) {}

OutputStreamConverter& OutputStreamConverter::operator<<(const char16_t* pszText) {
    if (pszText == nullptr) {
        return *this;
    }
    // Converted piece by piece through a buffer on the stack: a long text never needs a
    // converted copy of its own size. A piece never ends between the halves of a pair.
    constexpr std::size_t kPieceUnits = 4096;
    char bytes[3 * kPieceUnits];
    std::u16string_view rest(pszText);
    while (!rest.empty()) {
        std::size_t units = std::min(rest.size(), kPieceUnits - 1);
        if (units < rest.size() && rest[units - 1] >= 0xD800 && rest[units - 1] <= 0xDBFF) {
            ++units;
        }
        const char* end = UTFConverter::ToUtf8(rest.substr(0, units), bytes);
        Write(bytes, static_cast<std::size_t>(end - bytes));
        rest.remove_prefix(units);
    }
    return *this;
}

OutputStreamConverter& OutputStreamConverter::operator<<(const char* pszText) {
    if (pszText != nullptr) {
        Write(pszText, std::strlen(pszText));
    }
    return *this;
}

OutputStreamConverter& OutputStreamConverter::flush() {
    if (m_pStream != nullptr) {
        m_pStream->flush();
    }
    return *this;
}

void OutputStreamConverter::Write(const char* pBytes, std::size_t cb) {
    if (m_pStream == nullptr || cb == 0) {
        return;
    }
    m_pStream->write(pBytes, static_cast<std::streamsize>(cb));
    if (*m_pStream) {
        m_cbWritten += cb;
    }
}
