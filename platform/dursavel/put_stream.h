// Writes wide text as UTF-8 to the program's output.
#pragma once

#include <ostream>

class CPutStream {
public:
    // false: standard output; true: standard error (the web server's error log).
    CPutStream(bool bErrorStream = false);
    explicit CPutStream(std::ostream& out);

    CPutStream(const CPutStream&) = default;
    // Copies the output the stream writes to.
    CPutStream& operator=(const CPutStream& other);

    // Writes the text as UTF-8 (a lone surrogate as U+FFFD), then flushes the output when
    // bFlush is set. A null text writes nothing and flushes nothing.
    void Send(const char16_t* pszText, bool bFlush);

    CPutStream& operator<<(const char16_t* pszText);
    // Narrow text in the ANSI code page; a null text sends nothing.
    CPutStream& operator<<(const char* pszText);
    CPutStream& operator<<(int nValue);

private:
    std::ostream* m_pOut;
};
