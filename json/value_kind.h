#pragma once

#include <cstdint>

namespace Json {

// The kind of a Value; stored in one byte.
enum class ValueKind : std::uint8_t { Null, Int, UInt, Real, String, Bool, Array, Object };

} // namespace Json
