// The state of one run, built once from the options and passed by
// reference: the upload, each cache with its addresses, request and
// tallies, the output plan with its buffers, and how the run measures.
#pragma once

#include <array>
#include <cstdint>

#include "cache_list.h"
#include "exchange.h"
#include "head_capture.h"
#include "options.h"
#include "request.h"
#include "series.h"
#include "time_limit.h"
#include "tls_session.h"
#include "tunnel_request.h"
#include "upload.h"

/// The large buffers of a run, kept out of the stack.
struct run_buffers {
    std::array<char, std::size_t{256} * 1024>
        transfer{};                       // replies and uploads the kernel cannot move
    std::array<char, 1 << 20> discard{};  // named by discarding receives, never touched
    head_capture capture;                 // each reply's first bytes, when timed
};

/// One cache of the run: where it is, its name in reports, the request it
/// gets (its own, as a manager page or port 80 can make it differ) and its
/// tallies. All zero until the run is made ready, so that the room for many
/// caches is memory no page of which is touched until it is used.
struct cache_run {
    cache_target target;
    std::array<char, max_listed_host + 1> host_space{};    // the host of a list entry, NUL-ended
    std::array<char, text_buffer_size + 16> name_space{};  // "HOST:PORT"
    std::string_view name;
    text_buffer request_text{};
    std::size_t request_length = 0;
    text_buffer check_text{};  // -Z: the check that follows the purge
    std::size_t check_length = 0;
    series tallies;
};

struct run_context {
    const client_options *options = nullptr;
    upload_body upload;
    bool has_upload = false;
    std::span<cache_run> caches;  // in the order -h lists them, room for max_caches
    std::size_t cache_count = 1;
    bool several = false;  // more than one cache: each report names its cache
    output_plan output;
    exchange_setup exchange;  // aimed at one cache before each exchange
    unsigned limit_s = default_transfer_limit;

    // Through the cache's tunnel (-C): the CONNECT head, the origin's names,
    // the origin-form target, the divided extra headers and TLS's context.
    text_buffer connect_text{};
    std::size_t connect_length = 0;
    std::array<char, text_buffer_size + 16> origin_space{};     // "HOST:PORT"
    std::array<char, text_buffer_size> tls_host_space{};        // the host without brackets
    text_buffer target_space{};                                 // "/path?query"
    std::array<char, text_buffer_size + 16> host_line_space{};  // the Host line's value
    divided_headers headers;
    tls_context tls;
    const request_settings *inside_tunnel = nullptr;  // the request every cache's tunnel carries
    // The connection each cache keeps between exchanges (-Q); the one of the
    // cache aimed at is in the exchange while it runs.
    std::array<connection, max_caches> links{};
    std::size_t aimed = 0;

    bool ping = false;
    bool timed = false;  // phases are measured: -D or -J in ping mode, or -Z
    on_timeout timeout = on_timeout::end_process;
};

/// Points the run's exchange at `cache` with `request`; the cache aimed at
/// before keeps its connection for its next exchange.
inline void aim_exchange(run_context &run, cache_run &cache, std::span<const char> request) {
    const auto index = static_cast<std::size_t>(&cache - run.caches.data());
    if (index != run.aimed) {
        run.links[run.aimed] = run.exchange.link;
        run.exchange.link = run.links[index];
        run.links[index] = connection{};
        run.aimed = index;
    }
    run.exchange.cache = &cache.target;
    run.exchange.cache_name = cache.name;
    run.exchange.request = request;
}

/// Closes every connection the run's caches keep, once its exchanges are over.
inline void end_links(run_context &run) {
    end_exchanges(run.exchange);
    for (connection &link : run.links)
        if (connection_open(link)) connection_close(link);
}
