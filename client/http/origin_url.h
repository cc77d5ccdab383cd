// The parts of an absolute http:// or https:// URL that a tunnel needs: the
// origin to tunnel to and the request target to send inside the tunnel.
#pragma once

#include <cstdint>
#include <string_view>

enum class url_scheme { other, http, https };

struct origin_url {
    url_scheme scheme = url_scheme::other;
    std::string_view host;   // as written: a name, an IPv4 literal, or an IPv6 literal in brackets
    std::uint16_t port = 0;  // the URL's port, else the scheme's default
    bool default_port = true;  // the URL names no port, or the scheme's own
    std::string_view target;   // "/path?query" (the fragment dropped); empty: "/"
};

/// Splits `url` ("https://host:port/path?query#fragment"; the scheme's
/// letters in any case, user information before '@' skipped). The scheme is
/// `other` when the URL is not http:// or https://, or its host or port is
/// unusable (empty, a port beyond 65535 or with a non-digit).
origin_url split_origin_url(std::string_view url);

/// The host as a name or an address without brackets ("::1" for "[::1]").
std::string_view bare_host(std::string_view host);
