#pragma once

#include <string>

namespace Json {

class Value;

// Lays a Value tree out as text.
class Writer {
public:
    virtual ~Writer() = default;
    virtual std::u16string write(const Value& root) = 0;
};

} // namespace Json
