/*
 * Cuts an absolute URL into views of its host and target plus a numeric port. split_origin_url
 * peels from the left: the scheme, the authority up to the first "/", "?" or "#", then user
 * information and port within it. `parts` is filled at the very end, so each early return hands
 * back scheme `other` with no half-filled fields. The views point into the caller's URL text.
 */
#include "origin_url.h"

#include "chars.h"
#include "text_slice.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool read_port(std::string_view text, std::uint16_t &port) {
    if (text.empty()) return false;
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps `value` at 655359 or less, so a long digit run cannot
        // wrap around to a valid port.
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

origin_url split_origin_url(std::string_view url) {
    origin_url parts;
    url_scheme scheme = url_scheme::other;
    std::uint16_t default_port = 0;
    if (starts_with_lower(url, "https://")) {
        scheme = url_scheme::https;
        default_port = 443;
        url.remove_prefix(8);
    } else if (starts_with_lower(url, "http://")) {
        scheme = url_scheme::http;
        default_port = 80;
        url.remove_prefix(7);
    } else {
        return parts;
    }
    const std::size_t authority_end = url.find_first_of("/?#");
    std::string_view authority = slice(url, 0, authority_end);
    std::string_view target =
        authority_end == npos ? std::string_view() : slice(url, authority_end);
    target = slice(target, 0, target.find('#'));
    // The last '@' counts, so one inside the user information does not end it early.
    if (const std::size_t at = authority.rfind('@'); at != npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == npos) return parts;
        host = slice(authority, 0, close + 1);
        const std::string_view after = slice(authority, close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return parts;
            port_text = slice(after, 1);
            has_port = true;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != npos) {
        host = slice(authority, 0, colon);
        port_text = slice(authority, colon + 1);
        has_port = true;
    }
    if (host.empty() || host == "[]") return parts;
    std::uint16_t port = default_port;
    // "host:" names no port, as if the colon were not there.
    if (has_port && !port_text.empty() && !read_port(port_text, port)) return parts;
    // Reached with an explicit ":0", since both defaults are nonzero.
    if (port == 0) return parts;
    parts.scheme = scheme;
    parts.host = host;
    parts.port = port;
    parts.default_port = port == default_port;
    parts.target = target;
    return parts;
}

std::string_view bare_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return slice(host, 1, host.size() - 2);
    return host;
}
