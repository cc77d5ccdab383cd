// The tunnel of a load run (-C): every connection asks the cache for one
// tunnel to the URL's origin, so every URL of the run must lead there; the
// CONNECT head is composed once (the cache's credentials on it, never
// inside), TLS's context made once for an https:// origin, and the run's
// first connection opens its tunnel before the run, so a refusal or a
// certificate that does not verify is told plainly, as a single request
// tells it.
#pragma once

#include <array>
#include <string_view>

#include "exchange_record.h"
#include "load_request.h"
#include "load_settings.h"
#include "options.h"
#include "setup_problem.h"
#include "tls_session.h"
#include "tunnel_request.h"

/// The room the tunnel's texts and TLS's context live in for the run.
struct load_tunnel_space {
    text_buffer connect_text{};
    divided_headers headers;
    std::array<char, text_buffer_size + 16> origin{};  // "HOST:PORT"
    std::array<char, 256> tls_host{};
    tls_context tls;
};

/// Whether `a` and `b` lead to the same origin: scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

/// The first URL of `urls` that leads elsewhere than `first` does, its
/// number from 1; 0 when all lead there. A numbered set is checked at its
/// first and last object: only its mark can make them differ.
std::int64_t other_origin(const url_set &urls, std::int64_t objects, std::string_view first,
                          std::span<char> space);

/// Readies the tunnel to the origin of `url` into `tunnel`, its texts and
/// TLS's context into `space`; `proxy_authorization` (or none) goes on the
/// CONNECT. A CA file is read even without TLS, as a single request reads it.
setup_failure ready_load_tunnel(const client_options &options, std::string_view url,
                                const char *proxy_authorization, load_tunnel_space &space,
                                load_tunnel &tunnel);

/// Opens `tunnel` (and TLS in it) on the connected `fd`, each wait under
/// the time limit; false with what failed in `record` (its origin set).
/// `tls` gets the session, `certificate_s` the seconds its certificate has
/// left (when it can be read).
bool open_first_tunnel(int fd, const load_tunnel &tunnel, std::string_view origin,
                       exchange_record &record, ssl_st *&tls,
                       std::optional<std::int64_t> &certificate_s);
