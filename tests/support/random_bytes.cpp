/*
 * Keeps the low byte of each output of a seeded Mersenne Twister.
 */
#include "random_bytes.h"

#include <random>

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(generator());
    return bytes;
}
