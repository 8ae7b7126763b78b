// SHA-256, for fixed-length endpoint names that no chosen pipe name can collide with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace win32_posix {

std::array<std::uint8_t, 32> Sha256(const void* data, std::size_t size);

} // namespace win32_posix
