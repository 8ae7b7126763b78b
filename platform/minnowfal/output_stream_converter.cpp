#include "platform/minnowfal/output_stream_converter.h"

#include "platform/minnowfal/utf_converter.h"

#include <cstring>
#include <string>
#include <string_view>

OutputStreamConverter::OutputStreamConverter(CharEncoding encoding, std::ostream* pStream)
    : m_encoding(encoding), m_pStream(pStream), m_cbWritten(0) {}

OutputStreamConverter& OutputStreamConverter::operator<<(const char16_t* pszText) {
    if (pszText != nullptr) {
        const std::string bytes = UTFConverter::ToUtf8(std::u16string_view(pszText));
        Write(bytes.data(), bytes.size());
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
