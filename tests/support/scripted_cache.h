// A cache stand-in on an ephemeral loopback port: it records the exact bytes
// each connection sends and answers with scripted bytes and faults.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

/// A reply worked out from the request it answers.
struct scripted_answer {
    std::string reply;
    int delay_ms = 0;  // wait before sending it
};

struct cache_script {
    std::string reply = {};      // sent once the request (and its body) has arrived
    int delay_ms = 0;            // wait before replying
    std::size_t piece_size = 0;  // send the reply in pieces of this size (0: at once)
    int piece_delay_ms = 0;      // pause between pieces
    long stall_after = -1;       // send this many reply bytes (in pieces, if asked), then hold open
    bool keep_open = false;      // after the reply, wait for the client to close
    long close_after_body = -1;  // close after this many body bytes, mid-upload
    bool read_body = true;       // read the body announced by Content-length, or chunked
    std::vector<int> delays_ms = {};      // per connection, overriding delay_ms while they last
    bool ipv6 = false;                    // listen on ::1 instead of 127.0.0.1
    int port = 0;                         // listen on this port (0: an ephemeral one)
    std::vector<long> stalls_after = {};  // per connection, overriding stall_after likewise
    // A stalled connection stays open until the cache stops, whatever the
    // client does: its half-close (or close) is not answered by a close.
    bool holds_stalls = false;
    // Per connection: send this many reply bytes, then reset the connection
    // (-1, or past the list: reply as usual).
    std::vector<long> resets_after = {};
    // Close the listening socket once this many connections were accepted,
    // so later connections are refused until listen_again (0: never).
    int stop_listening_after = 0;
    // Reset each connection as soon as it is accepted, before reading anything.
    bool reset_on_accept = false;
    // Answer a body that ends (the client shuts its sending side) before the
    // length its head declared, instead of closing without a word.
    bool answer_short_body = false;
    std::vector<std::string> replies = {};  // per connection, overriding reply while they last
    // A tunnel: the first head of each connection (a CONNECT) is answered
    // with these bytes, after which the cache plays the origin inside the
    // tunnel with `reply` (empty: it answers nothing and closes its side).
    std::string tunnel_reply = {};
    // Per connection, overriding tunnel_reply while they last.
    std::vector<std::string> tunnel_replies = {};
    std::size_t tunnel_piece_size = 0;  // send tunnel_reply in pieces of this size (0: at once)
    long tunnel_stall_after = -1;  // send this many tunnel_reply bytes, then hold the connection
    long tunnel_close_after = -1;  // send this many tunnel_reply bytes, then close
    // After opening the tunnel, close once the client's first TLS record is in.
    bool close_in_tunnel = false;
    // How many requests one connection may carry: the reply to each but the
    // last leaves the connection open for the next.
    int requests_per_connection = 1;
    // Close each connection once the head of its request with this number
    // (from 1) has arrived, without answering it (0: never).
    int close_before_request = 0;
    // That close waits this long first, and is a reset when asked.
    int close_before_request_delay_ms = 0;
    bool reset_before_request = false;
    // Serve each connection on a thread of its own, so that many are
    // served at once (as a load of kept connections needs).
    bool concurrent = false;
    // The reply to each request, from its head; overrides reply and
    // replies. Called by one connection at a time.
    std::function<scripted_answer(const std::string &head)> answer = {};
    // A stall of the whole cache: from the arrival of the request with this
    // number (from 1, counted over all connections) for stall_ms, every
    // request that arrives waits for the stall's end to be answered (0: none).
    int stall_at_request = 0;
    int stall_ms = 0;
    // Send this many reply bytes, then the rest only once release() is
    // called (-1: no hold), so a test can see the client between the two.
    long hold_after = -1;
};

/// A request as the cache saw it arrive.
struct request_seen {
    int connection = 0;   // from 0, in order of acceptance
    long long at_us = 0;  // monotonic microseconds, when its head was in
    std::string line;     // its request line, without its line end
};

class scripted_cache {
public:
    explicit scripted_cache(cache_script script);
    ~scripted_cache();
    scripted_cache(const scripted_cache &) = delete;
    scripted_cache &operator=(const scripted_cache &) = delete;

    int port() const { return port_; }
    /// The bytes of each connection so far, in order of arrival.
    std::vector<std::string> received() const;
    /// Waits (a few seconds at most) until every accepted connection has ended.
    void wait_idle() const;
    /// How many connections were accepted so far.
    int connections() const { return connections_.load(); }
    /// How many connections have ended (closed by the client or the cache).
    int finished() const { return finished_.load(); }
    /// Milliseconds from the first byte of the reply to the client's close,
    /// for a keep_open script.
    long last_close_delay_ms() const { return close_delay_ms_.load(); }
    /// Whether the whole reply of the last connection went out.
    bool reply_sent() const { return reply_sent_.load(); }
    /// The monotonic instants (ms) at which the connections were accepted.
    std::vector<long> accept_times_ms() const;
    /// The address each connection came from ("127.0.0.2", "::1"), in order.
    std::vector<std::string> peers() const;
    /// Every request so far, in order of arrival.
    std::vector<request_seen> requests() const;
    /// Listens on the same port again after stop_listening_after closed it;
    /// true once it does (false when the port could not be had within a few
    /// seconds).
    bool listen_again();
    /// Whether the bytes before a hold went out and the rest waits.
    bool holding() const { return holding_.load(); }
    /// Sends the rest of a held reply.
    void release() { released_ = true; }

private:
    void serve();
    bool reopen();
    // Serves connection `index` (from 0) on `fd`.
    void handle(int fd, std::size_t index);
    // Answers the request whose head ends at `head_end`, after reading its
    // body; false when the connection is done with.
    bool reply_once(int fd, std::size_t index, std::string &bytes, std::size_t &consumed,
                    std::size_t head_end, const std::function<bool()> &read_more);
    // Notes a request's arrival; the monotonic microseconds until which
    // its reply waits for a stall (0: none).
    long long note_request(std::size_t index, std::string_view head);
    // The body's length: Content-length's, or a chunked body's once all of
    // it has arrived; false when the connection ended first.
    bool read_body_length(std::string &bytes, std::size_t consumed, std::size_t head_end,
                          const std::function<bool()> &read_more, long &body) const;

    cache_script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> finished_{0};
    std::atomic<long> close_delay_ms_{-1};
    std::atomic<bool> reply_sent_{false};
    std::atomic<long> keep_open_start_{0};
    std::atomic<bool> holding_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> reopen_wanted_{false};
    std::atomic<int> reopened_{0};  // 1: listening again, -1: the port could not be had
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<long> accept_times_;
    std::vector<std::string> peers_;
    std::vector<request_seen> requests_;
    long long stall_end_us_ = 0;                   // the stall's end once it began
    std::mutex answer_mutex_;                      // one answer at a time
    std::vector<std::thread> connection_threads_;  // concurrent: one per connection
    std::thread thread_;
};
