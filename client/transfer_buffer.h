// The one buffer that replies and uploads pass through when the kernel cannot
// move them directly.
#pragma once

#include <array>
#include <cstddef>

/// Large enough that system calls cost nothing next to the bytes they move.
inline constexpr std::size_t transfer_buffer_size = 256 * 1024;

extern std::array<char, transfer_buffer_size> transfer_buffer;
