// Test data of every byte value.
#pragma once

#include <cstddef>
#include <string>

/// `size` bytes of every value, zeros included, in no simple pattern; the
/// same for the same `seed`.
std::string random_bytes(std::size_t size, unsigned seed = 7);
