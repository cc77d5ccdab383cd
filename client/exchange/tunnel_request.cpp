/*
 * Sorts typed header lines into one text for the origin and one for the cache, and formats the
 * CONNECT head that carries the cache's lines. Both texts are built by bounded appends that keep
 * them NUL-ended after each step.
 */
#include "tunnel_request.h"

#include <cstdio>
#include <cstring>

#include "chars.h"
#include "text_slice.h"

namespace {

struct line_builder {
    text_buffer &text;
    std::size_t length = 0;

    // The buffers are as large as the typed text's, so its lines always fit.
    void add(std::string_view line) {
        // `length` never passes the last byte, which is kept for the NUL, so the subtraction
        // cannot wrap; a line too long would be cut.
        const std::size_t taken = std::min(line.size(), text.size() - 1 - length);
        if (taken > 0) std::memcpy(text.data() + length, line.data(), taken);
        length += taken;
        text[length] = '\0';
    }
};

}  // namespace

void divide_extra_headers(std::string_view typed, divided_headers &divided) {
    line_builder origin{divided.for_origin};
    line_builder cache{divided.for_cache};
    // Adding nothing writes the NUL, so a side that gets no line is an empty string.
    origin.add({});
    cache.add({});
    while (!typed.empty()) {
        const std::size_t end = typed.find("\r\n");
        // For "Proxy-A: 1\r\nB: 2" the end is found at 10 and 12 characters go to the cache; the
        // rest has no end, and npos is kept because adding 2 would wrap.
        const std::string_view line =
            slice(typed, 0, end == std::string_view::npos ? end : end + 2);
        if (starts_with_lower(line, "proxy-")) {
            cache.add(line);
            // A line typed without its end still ends on the CONNECT.
            if (end == std::string_view::npos) cache.add("\r\n");
        } else {
            origin.add(line);
        }
        typed.remove_prefix(line.size());
    }
}

std::size_t compose_connect_request(std::string_view authority, std::string_view cache_lines,
                                    text_buffer &head) {
    // The views need not be NUL-ended, so each is printed by its length.
    const int length = std::snprintf(
        head.data(), head.size(), "CONNECT %.*s HTTP/1.1\r\nHost: %.*s\r\n%.*s\r\n",
        static_cast<int>(authority.size()), authority.data(), static_cast<int>(authority.size()),
        authority.data(), static_cast<int>(cache_lines.size()), cache_lines.data());
    if (length < 0 || static_cast<std::size_t>(length) >= head.size()) return 0;
    return static_cast<std::size_t>(length);
}
