// What a load run does, set once by the command and read by every thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "address_list.h"
#include "load_request.h"
#include "load_schedule.h"
#include "load_tally.h"
#include "object_draw.h"

/// The figures so far, all threads together, for the status of a running
/// load: handed to the run's callback once a second.
struct load_progress {
    std::int64_t elapsed_ns = 0;
    load_tally tally;
};

struct ssl_st;
struct tls_context;

/// The tunnel each connection asks the cache for (-C) before its requests,
/// and TLS with the origin inside it.
struct load_tunnel {
    std::string_view connect_head;     // the CONNECT request; empty: no tunnel
    const tls_context *tls = nullptr;  // TLS inside the tunnel, or none
    std::string_view tls_host;         // the origin's host, bare, for its certificate
};

struct load_settings {
    load_rate rate;
    std::int64_t requests = 0;     // 0: none given
    std::int64_t duration_ns = 0;  // 0: none given
    int connections = 16;
    int threads = 1;            // the run's threads (load_threads_for)
    std::int64_t limit_ns = 0;  // a wait for the cache longer than this fails
    url_set urls;
    object_law law;      // which object each request asks for
    bool draws = false;  // objects are drawn (a numbered or listed set)
    std::uint64_t seed = 0;
    request_form form;
    bool head_request = false;  // the replies have no body
    // A request whose kept connection ended before any byte of its reply
    // (the cache closing it as the request went out) goes once more on a
    // new connection: its method means the same when repeated.
    bool retry_on_close = false;
    // Service times start at the kernel's stamp of each request's first
    // send rather than at the clock read before it: a read of the error
    // queue and the kernel's stamping, about 2 us of CPU a request.
    bool send_stamps = false;
    socket_address address;  // the cache's, every connection's
    const socket_address *bind_to = nullptr;
    load_tunnel tunnel;
    int first_fd = -1;            // a connection made already (its tunnel open), handed to the run
    ssl_st *first_tls = nullptr;  // its TLS session, when the tunnel has TLS
    // Called about once a second by the thread that started the run.
    void (*each_second)(void *context, load_progress &progress) = nullptr;
    void *context = nullptr;
};
