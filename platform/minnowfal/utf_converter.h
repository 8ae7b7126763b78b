// Conversions between UTF-16 and UTF-8, shared by the output and console libraries.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Thrown by a strict decode when its input is not well-formed UTF-8.
class UTFDataFormatException : public std::runtime_error {
public:
    explicit UTFDataFormatException(const std::string& strWhat);
    UTFDataFormatException(const UTFDataFormatException&) = default;
    // Copies nothing: the message stays the one the object was made with.
    UTFDataFormatException& operator=(const UTFDataFormatException& other);
};

// Stateless; an object exists only so that callers can hold one.
class UTFConverter {
public:
    UTFConverter() = default;
    UTFConverter(const UTFConverter&) = default;
    // Copies nothing: there is nothing to copy.
    UTFConverter& operator=(const UTFConverter& other);

    // A surrogate pair becomes one four-byte sequence; a lone surrogate becomes U+FFFD.
    static std::string ToUtf8(std::u16string_view text);
    // The same bytes, written at `out`, which has room for 3 bytes per code unit of text;
    // returns the end of what was written.
    static char* ToUtf8(std::u16string_view text, char* out);

    // Each maximal ill-formed subsequence becomes one U+FFFD, or, when bStrict is set,
    // throws UTFDataFormatException.
    static std::u16string FromUtf8(std::string_view bytes, bool bStrict = false);
};
