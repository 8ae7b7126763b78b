// Writes wide text to a narrow output stream in a chosen byte encoding.
#pragma once

#include <cstddef>
#include <ostream>

// Encoding selectors. Only UTF-8 is supported; any other selector is written as UTF-8 too,
// since the responses this library serves declare UTF-8.
enum CharEncoding {
    CE_UTF8 = 4,
};

class OutputStreamConverter {
public:
    using Manipulator = OutputStreamConverter& (*)(OutputStreamConverter&);

    // A null stream swallows everything written.
    OutputStreamConverter(CharEncoding encoding, std::ostream* pStream);
    OutputStreamConverter(const OutputStreamConverter&) = default;
    // Copies the encoding, the stream and the byte count.
    OutputStreamConverter& operator=(const OutputStreamConverter& other);

    // Each text is converted on its own; a null text writes nothing.
    OutputStreamConverter& operator<<(const char16_t* pszText);
    // Narrow text is written as it stands; a null text writes nothing.
    OutputStreamConverter& operator<<(const char* pszText);
    // Calls the manipulator with this converter (endl, flush).
    OutputStreamConverter& operator<<(Manipulator pfnManipulator);

    OutputStreamConverter& flush();

    CharEncoding Encoding() const { return m_encoding; }
    std::ostream* Stream() const { return m_pStream; }
    // Bytes handed to the stream so far.
    std::size_t BytesWritten() const { return m_cbWritten; }

private:
    void Write(const char* pBytes, std::size_t cb);

    CharEncoding m_encoding;
    std::ostream* m_pStream;
    std::size_t m_cbWritten;
};

// Manipulators: flush the converter; write a line feed and flush.
OutputStreamConverter& flush(OutputStreamConverter& converter);
OutputStreamConverter& endl(OutputStreamConverter& converter);
