// The state of one run, built once from the options and passed by
// reference: the upload, each cache with its addresses, request, tallies
// and kept connection, the output plan with its buffers, the report space,
// the settings every exchange shares, and how the run measures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cache_list.h"
#include "exchange.h"
#include "explain_lines.h"
#include "head_capture.h"
#include "json_line.h"
#include "metrics_file.h"
#include "options.h"
#include "report_line.h"
#include "request.h"
#include "run_check.h"
#include "series.h"
#include "time_limit.h"
#include "tls_session.h"
#include "tunnel_request.h"
#include "upload.h"

/// Where the reports are built before they are written: one room, whether
/// the run is a series or purges.
struct report_space {
    std::array<char, report_line_limit> line{};
    std::array<char, json_line_limit> json{};
    std::array<char, 16384> summary{};  // with -G, each row may carry a cache's name
    std::array<char, explain_lines_limit> explain{};
    // The explain lines again, each after its cache's name: room for a
    // name of a list entry on each.
    std::array<char, explain_lines_limit + std::size_t{32} * 512> named{};
};

/// The large buffers of a run, kept out of the stack.
struct run_buffers {
    std::array<char, std::size_t{256} * 1024>
        transfer{};                       // replies and uploads the kernel cannot move
    std::array<char, 1 << 20> discard{};  // named by discarding receives, never touched
    head_capture capture;                 // each reply's first bytes, when timed
    report_space reports;
};

/// One cache of the run: where it is, its name in reports, the request it
/// gets (its own, as a manager page or port 80 can make it differ), its
/// tallies and the connection it keeps. All zero until the run is made
/// ready, so that the room for many caches is memory no page of which is
/// touched until it is used. What every exchange reads comes first and the
/// large buffers last, so an exchange touches few pages of its cache.
struct cache_run {
    // The connection this cache keeps from one exchange to its next (-Q).
    // Made (closed) when the cache is made ready: empty, it is zeros too.
    std::optional<connection> link;
    series tallies;
    std::string_view name;
    std::size_t request_length = 0;
    std::size_t check_length = 0;
    cache_target target;
    std::array<char, text_buffer_size + 16> name_space{};  // "HOST:PORT"
    text_buffer request_text{};
    text_buffer check_text{};                            // -Z: the check that follows the purge
    std::array<char, max_listed_host + 1> host_space{};  // the host of a list entry, NUL-ended
};

/// The room of a run that starts as zeros: its buffers and its caches. No
/// page of it is touched before it is used.
struct run_room {
    run_buffers buffers;
    std::array<cache_run, max_caches> caches;
};

struct run_context {
    const client_options *options = nullptr;
    upload_body upload;
    bool has_upload = false;
    std::span<cache_run> caches;  // in the order -h lists them, room for max_caches
    std::size_t cache_count = 1;
    bool several = false;  // more than one cache: each report names its cache
    output_plan output;
    progress_tick meter;  // the output plan points here while the meter is on
    report_space *reports = nullptr;
    exchange_settings exchange;  // what every exchange shares, once the run is ready
    bool head_request = false;   // the run's method is HEAD: its replies have no body
    unsigned limit_s = default_transfer_limit;
    bool ping = false;
    bool timed = false;  // phases are measured: -D or -J in ping mode, or -Z
    on_timeout timeout = on_timeout::end_process;
    tls_context tls;
    std::optional<request_settings> inside_tunnel;  // the request every cache's tunnel carries
    // Monitoring: the run's deadline (monotonic microseconds, -1: none), what
    // the check notes beyond the tallies (--nagios), the metrics file's room.
    std::int64_t deadline_us = -1;
    check_notes check;
    metrics_state metrics;

    // Through the cache's tunnel (-C): the CONNECT head, the origin's names,
    // the origin-form target and the divided extra headers. Last, as a run
    // without a tunnel touches none of their pages.
    text_buffer connect_text{};
    std::size_t connect_length = 0;
    std::array<char, text_buffer_size + 16> origin_space{};     // "HOST:PORT"
    std::array<char, text_buffer_size> tls_host_space{};        // the host without brackets
    text_buffer target_space{};                                 // "/path?query"
    std::array<char, text_buffer_size + 16> host_line_space{};  // the Host line's value
    divided_headers headers;
    // The cache's credentials (--proxy-user): the Proxy-Authorization
    // line's value, or none.
    const char *proxy_authorization = nullptr;
    text_buffer proxy_authorization_space{};
};

/// The exchange of `cache` that sends `request` over the connection the
/// cache keeps.
inline exchange_call call_of(cache_run &cache, std::span<const char> request, bool head_request) {
    return {.cache = cache.target,
            .cache_name = cache.name,
            .request = request,
            .head_request = head_request,
            .link = *cache.link};
}

/// Closes every connection the run's caches keep, once its exchanges are over.
inline void end_links(run_context &run) {
    for (cache_run &cache : run.caches.first(run.cache_count))
        if (cache.link && connection_open(*cache.link)) connection_close(*cache.link);
}
