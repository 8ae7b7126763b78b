#include "platform/dursavel/put_stream.h"

#include "platform/minnowfal/utf_converter.h"

#include <iostream>
#include <string>

CPutStream::CPutStream(bool bErrorStream) : m_pOut(bErrorStream ? &std::cerr : &std::cout) {}

CPutStream::CPutStream(std::ostream& out) : m_pOut(&out) {}

void CPutStream::Send(const char16_t* pszText, bool bFlush) {
    if (pszText == nullptr) {
        return;
    }
    const std::string bytes = UTFConverter::ToUtf8(pszText);
    m_pOut->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (bFlush) {
        m_pOut->flush();
    }
}
