// A stream buffer that keeps every byte written and counts how often it was flushed.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace contest {

class CountingStreambuf : public std::streambuf {
public:
    std::string bytes;
    int syncs = 0;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            bytes.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        ++syncs;
        return 0;
    }
};

// An ostream over its own CountingStreambuf.
struct CountingStream {
    CountingStreambuf buffer;
    std::ostream stream{&buffer};
};

} // namespace contest
