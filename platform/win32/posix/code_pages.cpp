// MultiByteToWideChar and WideCharToMultiByte. The ANSI code page is UTF-8 here; the
// length conventions are Windows' own: a size of 0 asks for the size needed, a length of
// -1 converts up to and including the NUL.
#include "platform/win32/posix/last_error.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

using namespace win32_posix;

namespace {

constexpr DWORD kMbErrInvalidChars = 0x00000008;
constexpr DWORD kWcErrInvalidChars = 0x00000080;
constexpr char16_t kReplacement = u'\uFFFD';

bool IsUtf8(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes UTF-8; each ill-formed subsequence (its longest valid prefix, or one byte)
// becomes one U+FFFD. Returns false on the first error when `strict`.
bool DecodeUtf8(const unsigned char* s, std::size_t n, bool strict, std::u16string& out) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        char32_t cp;
        if (InRange(b0, 0xC2, 0xDF)) {
            need = 1;
            cp = b0 & 0x1Fu;
        } else if (InRange(b0, 0xE0, 0xEF)) {
            need = 2;
            cp = b0 & 0x0Fu;
            if (b0 == 0xE0) {
                lo = 0xA0;
            } else if (b0 == 0xED) {
                hi = 0x9F; // no surrogates
            }
        } else if (InRange(b0, 0xF0, 0xF4)) {
            need = 3;
            cp = b0 & 0x07u;
            if (b0 == 0xF0) {
                lo = 0x90;
            } else if (b0 == 0xF4) {
                hi = 0x8F; // nothing above U+10FFFF
            }
        } else {
            if (strict) {
                return false;
            }
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            const unsigned char c = s[i + k];
            if (!(k == 1 ? InRange(c, lo, hi) : InRange(c, 0x80, 0xBF))) {
                break;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (k <= need) {
            if (strict) {
                return false;
            }
            out.push_back(kReplacement);
            i += k; // the offending byte starts the next sequence
            continue;
        }
        AppendCodePoint(out, cp);
        i += need + 1;
    }
    return true;
}

// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD (EF BF BD), or fails when
// `strict`.
bool EncodeUtf8(const char16_t* s, std::size_t n, bool strict, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
                ++i;
            } else if (strict) {
                return false;
            } else {
                cp = kReplacement;
            }
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// Hands the converted text to the caller's buffer by Windows' rules.
template <class Char>
int Deliver(const std::basic_string<Char>& converted, Char* out, int outSize) {
    if (converted.size() > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (outSize == 0) {
        return needed;
    }
    if (needed > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), out);
    return needed;
}

} // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (!IsUtf8(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any negative count means "up to and with the NUL", as Windows takes it.
    const std::size_t length =
        cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::u16string converted;
    if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(lpMultiByteStr), length,
                    (dwFlags & kMbErrInvalidChars) != 0, converted)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return Deliver(converted, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
    if (!IsUtf8(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
        // UTF-8 has no default character: Windows refuses both for it.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t length;
    if (cchWideChar < 0) {
        length = std::char_traits<char16_t>::length(lpWideCharStr) + 1;
    } else {
        length = static_cast<std::size_t>(cchWideChar);
    }
    std::string converted;
    if (!EncodeUtf8(lpWideCharStr, length, (dwFlags & kWcErrInvalidChars) != 0, converted)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return Deliver(converted, lpMultiByteStr, cbMultiByte);
}
