/*
 * Formats a wide printf-style text into a fixed buffer. FormatWide walks the format, copies plain
 * characters and expands each recognised conversion through a BoundedWriter. The writer's room is
 * one less than the capacity, so the closing NUL always fits. Once the writer is full the walk
 * stops, so no further argument is read.
 */
#include "debug/wide_format.h"

#include <charconv>
#include <cstdint>

namespace {

// Appends to a fixed buffer, dropping whatever does not fit.
class BoundedWriter {
public:
    BoundedWriter(char16_t* buffer, std::size_t room) : buffer_(buffer), room_(room) {}

    bool Full() const { return written_ == room_; }
    std::size_t Written() const { return written_; }

    void Put(char16_t c) {
        if (!Full()) {
            buffer_[written_++] = c;
        }
    }

    void PutWide(const char16_t* text) {
        for (; *text != u'\0' && !Full(); ++text) {
            Put(*text);
        }
    }

    template <typename Int>
    void PutDecimal(Int value) {
        // Sixteen chars hold any 32-bit value: the longest, -2147483648, is eleven.
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        for (const char* p = digits; p != result.ptr; ++p) {
            Put(static_cast<char16_t>(*p));
        }
    }

private:
    char16_t* buffer_;
    std::size_t room_;
    std::size_t written_ = 0;
};

} // namespace

std::size_t FormatWide(char16_t* buffer, std::size_t capacity, const char16_t* format,
                       va_list args) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    // With capacity 4, at most three characters go in and the NUL lands at index 3.
    BoundedWriter out(buffer, capacity - 1);
    for (const char16_t* p = format; p != nullptr && *p != u'\0' && !out.Full(); ++p) {
        if (*p != u'%') {
            out.Put(*p);
            continue;
        }
        // A trailing "%" sees the format's NUL here and takes the default branch; the loop then
        // ends on that NUL, so "ab%" gives "ab%".
        switch (p[1]) {
        case u's': {
            const char16_t* text = va_arg(args, const char16_t*);
            out.PutWide(text != nullptr ? text : u"(null)");
            ++p;
            break;
        }
        case u'd':
            out.PutDecimal(static_cast<std::int32_t>(va_arg(args, int)));
            ++p;
            break;
        case u'u':
            out.PutDecimal(static_cast<std::uint32_t>(va_arg(args, unsigned int)));
            ++p;
            break;
        case u'%':
            out.Put(u'%');
            ++p;
            break;
        default:
            // Not ours: the percent sign goes out as it is and the next character follows.
            out.Put(u'%');
            break;
        }
    }
    buffer[out.Written()] = u'\0';
    return out.Written();
}
