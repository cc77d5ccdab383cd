// One thread's part of a load run: its event loop (epoll, non-blocking
// sockets) over its share of the connections and of the schedule. A
// request due when none of its connections is free waits for one; a
// connection the cache closes is made again; a failure is counted by its
// kind and the loop goes on. Through a tunnel (-C) each connection first
// asks the cache for it, then starts TLS inside it for an https:// origin. It ends when its share
// is done, when the time limit after the schedule's end has passed, or at once on a stop signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "load_settings.h"
#include "load_tally.h"
#include "reply_reading.h"
#include "send_stamps.h"

struct ssl_st;

// A connection opens (connecting, then through a tunnel: tunnelling while
// the CONNECT goes out and its reply comes, handshaking while TLS starts),
// then carries requests (idle, busy).
enum class link_state : std::uint8_t { closed, connecting, tunnelling, handshaking, idle, busy };

struct load_connection {
    int fd = -1;
    link_state state = link_state::closed;
    bool watching_out = false;  // EPOLLOUT is among its events
    bool writing = false;       // its request is not all written
    // Whether its index is on the idle or the dormant stack: each stack
    // holds a connection once, so it never outgrows its room. An entry
    // whose connection has changed state since is passed over.
    bool on_idle = false;
    bool on_dormant = false;
    std::uint32_t written = 0;  // bytes of the request (or the CONNECT) written
    ssl_st *tls = nullptr;      // TLS with the origin inside the tunnel, once it starts
    std::int64_t request = -1;  // the index in the schedule of its request, or -1
    std::uint32_t replies = 0;  // replies it carried: more than 0, it is a kept one
    bool again = false;         // its request is going once more (retry_request)
    std::int64_t due_ns = 0;
    std::int64_t sent_ns = 0;
    std::int64_t deadline_ns = 0;      // when its wait for the cache fails
    reply_reading *reading = nullptr;  // while a reply is being read
    stamp_track stamps;                // the kernel's stamps of its sends
};

/// The room for replies being read, in blocks taken as needed: only the
/// replies under way at once take memory, not every connection.
struct reading_pool {
    std::span<reply_reading *> free;  // room for every connection's
    std::size_t free_count = 0;
    std::span<reply_reading *> blocks;
    std::size_t block_count = 0;
};

struct load_worker {
    const load_settings *settings = nullptr;
    int index = 0;  // its place among the run's threads
    int threads = 1;
    std::int64_t start_ns = 0;
    std::span<load_connection> connections;
    std::span<std::uint32_t> idle;  // free connections, a stack
    std::size_t idle_count = 0;
    std::span<std::uint32_t> dormant;  // closed ones that a request may open
    std::size_t dormant_count = 0;
    int epoll_fd = -1;
    bool no_pwait2 = false;   // the kernel lacks epoll_pwait2: epoll_wait stands in
    std::int64_t share = -1;  // its requests in all; -1: until the run's time is up
    std::int64_t next = 0;    // how many of them have gone to a connection
    std::int64_t busy = 0;    // connections carrying a request
    std::int64_t next_scan_ns = 0;
    std::int64_t wall_offset_ns = 0;  // the wall clock less the monotonic one
    std::int64_t poll_ns = 0;         // how long before a due time it polls instead of sleeping
    reading_pool pool;
    load_tally tally;
    std::span<char> buffer;   // replies are read into it
    std::span<char> compose;  // requests are composed in it
    std::span<char> url_space;
    bool stopped = false;        // a stop signal ended it
    std::int64_t in_flight = 0;  // requests under way when it stopped
    // The thread that started the run calls this about once a second.
    void (*tick)(void *context, std::int64_t now_ns) = nullptr;
    void *tick_context = nullptr;
    std::int64_t next_tick_ns = 0;  // when the next call is due
};

/// How often a worker with a tick calls it.
inline constexpr std::int64_t load_tick_ns = 1'000'000'000;

/// Readies worker `index` of `threads` with `connections` connections;
/// false when its event loop or memory cannot be had (errno set).
bool worker_make(load_worker &w, const load_settings &settings, int index, int threads,
                 int connections);
void worker_release(load_worker &w);

/// Opens the worker's connections and waits (up to the time limit) until
/// each has connected or failed; a failed one stays closed for a request
/// to open again.
void worker_open(load_worker &w);

/// Runs the worker's share of the schedule from `start_ns`.
void worker_run(load_worker &w, std::int64_t start_ns);

/// The monotonic clock in nanoseconds.
std::int64_t load_clock_ns();

/// The wall clock, in nanoseconds since 1970.
std::int64_t load_wall_clock_ns();
