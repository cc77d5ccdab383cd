// The value of a Basic authorization line (RFC 7617): "Basic " and the
// base64 (RFC 4648, with padding) of "USER:PASSWORD".
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

/// Writes "Basic " and the base64 of `user`, ':' and `password` into `out`,
/// NUL-ended; its length without the NUL, or 0 when it does not fit.
std::size_t basic_credentials(std::string_view user, std::string_view password,
                              std::span<char> out);
