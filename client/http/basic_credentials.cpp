#include "basic_credentials.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::size_t basic_credentials(std::string_view user, std::string_view password,
                              std::span<char> out) {
    constexpr std::string_view scheme = "Basic ";
    const std::size_t plain = user.size() + 1 + password.size();
    const std::size_t needed = scheme.size() + (plain + 2) / 3 * 4;
    if (needed >= out.size()) return 0;
    std::size_t length = scheme.copy(out.data(), scheme.size());
    // The i-th byte of "USER:PASSWORD", without joining them first.
    const auto byte = [&](std::size_t i) -> std::uint32_t {
        const char c = i < user.size()    ? user[i]
                       : i == user.size() ? ':'
                                          : password[i - user.size() - 1];
        return static_cast<unsigned char>(c);
    };
    for (std::size_t i = 0; i < plain; i += 3) {
        const std::size_t left = plain - i;
        const std::uint32_t group =
            byte(i) << 16 | (left > 1 ? byte(i + 1) << 8 : 0) | (left > 2 ? byte(i + 2) : 0);
        out[length++] = alphabet[group >> 18 & 63];
        out[length++] = alphabet[group >> 12 & 63];
        out[length++] = left > 1 ? alphabet[group >> 6 & 63] : '=';
        out[length++] = left > 2 ? alphabet[group & 63] : '=';
    }
    out[length] = '\0';
    return length;
}
