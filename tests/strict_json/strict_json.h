// A strict reader of JSON texts (RFC 8259) in well-formed UTF-8, for the fuzz targets and the
// tests to check what the writers produce: anything the grammar does not allow, any
// ill-formed UTF-8 and any escaped lone surrogate is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strictjson {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    std::string text;                         // a number's digits, a string's UTF-8
    std::vector<Value> items;                 // an array's
    std::vector<std::string> names;           // an object's member names, in order
    std::vector<Value> members;               // ... and their values

    const Value* Member(std::string_view name) const;
};

// The value, or nothing when `text` is not one strict JSON text.
std::optional<Value> Parse(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(std::string_view text);

// The UTF-8 a correct converter gives for `text`: a lone surrogate becomes U+FFFD.
std::string ExpectedUtf8(std::u16string_view text);

} // namespace strictjson
