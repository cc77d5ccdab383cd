// Whether a request whose kept connection closed before any reply byte may
// go again on a new connection by itself: the cache may have acted on it, so
// only a request that means the same when repeated (RFC 9110 9.2.2) and
// carries no body of the user's goes again.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "text_slice.h"

/// The methods whose repetition changes nothing more than the first request did.
inline constexpr std::array<std::string_view, 6> idempotent_methods = {"GET",   "HEAD", "OPTIONS",
                                                                       "TRACE", "PUT",  "DELETE"};

/// Whether a request of `method` means the same when repeated.
constexpr bool method_repeatable(std::string_view method) {
    for (const std::string_view known : idempotent_methods)
        if (method == known) return true;
    return false;
}

/// Whether `request`, a request head beginning with its method and a space,
/// may be sent again; `has_upload`: a body follows the head.
constexpr bool may_send_again(std::span<const char> request, bool has_upload) {
    if (has_upload) return false;
    const std::string_view head(request.data(), request.size());
    const std::size_t space = head.find(' ');
    if (space == std::string_view::npos) return false;
    return method_repeatable(slice(head, 0, space));
}
