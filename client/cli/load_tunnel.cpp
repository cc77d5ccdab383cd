#include "load_tunnel.h"

#include <cerrno>
#include <cstring>

#include "connection.h"
#include "origin_url.h"
#include "time_limit.h"
#include "tunnel.h"

bool same_origin(std::string_view a, std::string_view b) {
    const origin_url x = split_origin_url(a);
    const origin_url y = split_origin_url(b);
    return x.scheme == y.scheme && x.port == y.port && x.host == y.host;
}

std::int64_t other_origin(const url_set &urls, std::int64_t objects, std::string_view first,
                          std::span<char> space) {
    if (urls.source == url_source::listed) {
        const std::int64_t count = listed_count(urls);
        for (std::int64_t n = 1; n <= count; ++n)
            if (!same_origin(first, url_of_object(urls, n, space))) return n;
        return 0;
    }
    if (urls.source == url_source::numbered && objects > 1 &&
        !same_origin(first, url_of_object(urls, objects, space)))
        return objects;
    return 0;
}

setup_failure ready_load_tunnel(const client_options &options, std::string_view url,
                                const char *proxy_authorization, load_tunnel_space &space,
                                load_tunnel &tunnel) {
    const origin_url origin = split_origin_url(url);
    const int length = std::snprintf(space.origin.data(), space.origin.size(), "%.*s:%u",
                                     static_cast<int>(origin.host.size()), origin.host.data(),
                                     static_cast<unsigned>(origin.port));
    if (length < 0 || static_cast<std::size_t>(length) >= space.origin.size())
        return {.kind = setup_problem::head_too_long};
    const std::string_view host = bare_host(origin.host);
    if (host.size() >= space.tls_host.size()) return {.kind = setup_problem::head_too_long};
    std::memcpy(space.tls_host.data(), host.data(), host.size());
    space.tls_host[host.size()] = '\0';

    divide_extra_headers(options.extra_headers.data(), space.headers);
    std::array<char, 2 * text_buffer_size> lines_space{};
    text_sink lines{lines_space};
    if (proxy_authorization != nullptr) {
        lines += "Proxy-Authorization: ";
        lines += proxy_authorization;
        lines += "\r\n";
    }
    lines += space.headers.for_cache.data();
    const std::size_t head = compose_connect_request(
        {space.origin.data(), static_cast<std::size_t>(length)}, lines.text(), space.connect_text);
    if (head == 0) return {.kind = setup_problem::head_too_long};
    tunnel.connect_head = {space.connect_text.data(), head};
    tunnel.tls_host = {space.tls_host.data(), host.size()};

    const bool https = origin.scheme == url_scheme::https;
    if (!https && options.ca_file == nullptr) return {};
    setup_failure failure;
    const tls_settings settings{
        .ca_file = options.ca_file, .verify = !options.insecure, .many_sessions = true};
    if (!tls_context_make(space.tls, settings, failure.detail)) {
        failure.kind =
            options.ca_file != nullptr ? setup_problem::ca_file : setup_problem::tls_setup;
        failure.names = options.ca_file != nullptr ? options.ca_file : "";
        return failure;
    }
    if (https) tunnel.tls = &space.tls;
    return {};
}

namespace {

// A wait the time limit ended is told as the limit, not as an interrupt.
void fail_as(exchange_record &record, exchange_failure failure, int error) {
    const bool late = error == EINTR && transfer_timed_out != 0;
    record.failure = late ? exchange_failure::timed_out : failure;
    record.error = late ? ETIMEDOUT : error;
}

}  // namespace

bool open_first_tunnel(int fd, const load_tunnel &tunnel, std::string_view origin,
                       exchange_record &record, ssl_st *&tls,
                       std::optional<std::int64_t> &certificate_s) {
    record.through_tunnel = true;
    record.over_tls = tunnel.tls != nullptr;
    record.origin = origin;
    connection link;
    link.fd = fd;
    // The room a single request's tunnel reply has, so the first
    // connection is told as one would be.
    std::array<char, std::size_t{64} * 1024> room{};
    const tunnel_outcome opened = open_tunnel(link, tunnel.connect_head, room, record.detail);
    if (opened.failure != exchange_failure::none) {
        fail_as(record, opened.failure, opened.error);
        return false;
    }
    if (tunnel.tls == nullptr) return true;
    switch (tls_start(link, *tunnel.tls, tunnel.tls_host, record.detail)) {
        case tls_start_result::ok:
            tls = link.tls;
            certificate_s = tls_certificate_seconds_left(link);
            return true;
        case tls_start_result::failed:
            record.failure = exchange_failure::tls_failed;
            return false;
        case tls_start_result::socket_error: {
            const int error = errno;
            fail_as(record, exchange_failure::tls_failed, error);
            if (record.failure == exchange_failure::tls_failed)
                record.detail.assign(std::strerror(error));
            return false;
        }
    }
    return false;
}
