// The state of one run, built once from the options and passed by
// reference: the request head, the upload, the cache and its addresses, the
// output plan with its buffers, and the series' tallies.
#pragma once

#include <array>
#include <cstdint>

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

struct run_context {
    const client_options *options = nullptr;
    text_buffer request_text{};
    std::size_t request_length = 0;
    upload_body upload;
    bool has_upload = false;
    cache_target cache;
    std::array<char, text_buffer_size + 16> cache_name_space{};  // "HOST:PORT"
    std::string_view cache_name;
    output_plan output;
    exchange_setup exchange;
    series tallies;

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

    bool ping = false;
    bool timed = false;  // phases are measured: -D or -J in ping mode
    on_timeout timeout = on_timeout::end_process;
};
