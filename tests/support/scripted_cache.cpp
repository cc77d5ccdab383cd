#include "scripted_cache.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "wait.h"

namespace {

// Listens on the IPv4 or the IPv6 loopback address, on `port` or, when it
// is 0, on an ephemeral one that `port` then receives.
int listen_loopback(int &port, bool ipv6 = false) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int on = 1;
    // Lets reopen bind the same port again while earlier connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto &address = reinterpret_cast<sockaddr_in6 &>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof address;
    } else {
        auto &address = reinterpret_cast<sockaddr_in &>(storage);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof address;
    }
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    // getsockname replaces a port of 0 by the one the kernel chose; a fixed port is read back
    // unchanged.
    if (bind(fd, address, length) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, address, &length) != 0) {
        close(fd);
        throw std::runtime_error("bind/listen");
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 &>(storage).sin6_port
                      : reinterpret_cast<sockaddr_in &>(storage).sin_port);
    return fd;
}

// Waits until `fd` is readable or `stopping` is set; false when stopping.
bool wait_readable(int fd, const std::atomic<bool> &stopping) {
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit bounds how long a stop goes unnoticed. A hang-up or an error counts as
        // readable as well, and the read that follows reports it.
        if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long content_length(const std::string &head) {
    std::string lower = head;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The line end in front keeps a name that merely ends alike, such as "X-Content-Length:", from
    // matching.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // The searched text is 17 characters long: 2 for the line end and 15 for the name with its
    // colon. stol skips the blanks and stops at the carriage return, so "Content-Length: 12" gives
    // 12.
    return std::stol(lower.substr(at + 17));
}

bool is_chunked(const std::string &head) {
    std::string lower = head;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos;
}

// The length of the chunked body at `from` through its last-chunk and the
// empty line after it (no trailer lines); -1 while it has not all arrived.
long chunked_length(const std::string &bytes, std::size_t from) {
    std::size_t at = from;
    for (;;) {
        const std::size_t line_end = bytes.find("\r\n", at);
        if (line_end == std::string::npos) return -1;
        const unsigned long size = std::stoul(bytes.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2 + size + 2;
        if (at > bytes.size()) return -1;
        if (size == 0) return static_cast<long>(at - from);
    }
}

bool send_all(int fd, const char *data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL makes a write to a closed connection fail here instead of raising SIGPIPE,
        // which by default would end the whole test process. send may take only part of the data,
        // hence the loop.
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Waits until the peer has acknowledged every byte sent on `fd`, so that a
// reset cannot discard them (a few seconds at most).
void wait_acknowledged(int fd, const std::atomic<bool> &stopping) {
    wait_until(
        [&] {
            int pending = 0;
            // SIOCOUTQ reports the bytes in the send queue that are not acknowledged yet. A
            // failing call ends the wait, as nothing more can be learned.
            return ioctl(fd, SIOCOUTQ, &pending) != 0 || pending == 0 || stopping.load();
        },
        5000);
}

}  // namespace

scripted_cache::scripted_cache(cache_script script) : script_(std::move(script)) {
    port_ = script_.port;
    listen_fd_ = listen_loopback(port_, script_.ipv6);
    thread_ = std::thread([this] { serve(); });
}

scripted_cache::~scripted_cache() {
    stopping_ = true;
    thread_.join();
    for (std::thread &connection : connection_threads_) connection.join();
    if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::string> scripted_cache::received() const {
    // The result is a copy made under the lock, because the serving thread goes on adding entries
    // and rewriting the last one.
    std::lock_guard lock(mutex_);
    return received_;
}

void scripted_cache::wait_idle() const {
    // Only accepted connections count: one still waiting in the kernel's queue leaves the cache
    // idle here.
    wait_until([this] { return finished_.load() >= connections_.load(); }, 5000);
}

std::vector<std::string> scripted_cache::peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
}

std::vector<request_seen> scripted_cache::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

long long scripted_cache::note_request(std::size_t index, std::string_view head) {
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    std::lock_guard lock(mutex_);
    requests_.push_back(
        {static_cast<int>(index), now, std::string(head.substr(0, head.find("\r\n")))});
    if (script_.stall_at_request > 0 &&
        requests_.size() == static_cast<std::size_t>(script_.stall_at_request))
        stall_end_us_ = now + script_.stall_ms * 1000LL;
    return stall_end_us_ > now ? stall_end_us_ : 0;
}

std::vector<long> scripted_cache::accept_times_ms() const {
    std::lock_guard lock(mutex_);
    return accept_times_;
}

bool scripted_cache::listen_again() {
    // The serving thread looks at this only after stop_listening_after has closed the listener. It
    // answers in reopened_, 1 for success and -1 for failure; a wait that runs out finds neither
    // and returns false.
    reopen_wanted_ = true;
    wait_until([this] { return reopened_.load() != 0; }, 5000);
    return reopened_.load() == 1;
}

// Waits for listen_again, then listens on the same port; false when the
// cache stops first or the port cannot be had.
bool scripted_cache::reopen() {
    while (!reopen_wanted_.load()) {
        if (stopping_.load()) return false;
        sleep_ms(1);
    }
    // listen_loopback writes to its argument, so it gets a copy and port_ stays as the constructor
    // left it.
    int port = port_;
    try {
        listen_fd_ = listen_loopback(port, script_.ipv6);
    } catch (const std::runtime_error &) {
        reopened_ = -1;
        return false;
    }
    reopened_ = 1;
    return true;
}

void scripted_cache::serve() {
    while ((listen_fd_ >= 0 || reopen()) && wait_readable(listen_fd_, stopping_)) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        const int fd =
            accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &peer_length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char peer_text[INET6_ADDRSTRLEN] = "";
        const void *peer_address =
            peer.ss_family == AF_INET6
                ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 &>(peer).sin6_addr)
                : static_cast<const void *>(&reinterpret_cast<sockaddr_in &>(peer).sin_addr);
        inet_ntop(peer.ss_family, peer_address, peer_text, sizeof peer_text);
        {
            std::lock_guard lock(mutex_);
            received_.emplace_back();
            accept_times_.push_back(now_ms());
            peers_.emplace_back(peer_text);
        }
        const auto index = static_cast<std::size_t>(connections_.load());
        ++connections_;
        if (connections_.load() == script_.stop_listening_after) {
            close(listen_fd_);
            listen_fd_ = -1;
        }
        reply_sent_ = false;
        const auto serve_one = [this, fd, index] {
            handle(fd, index);
            close(fd);
            ++finished_;
        };
        if (script_.concurrent)
            connection_threads_.emplace_back(serve_one);
        else
            serve_one();
    }
}

void scripted_cache::handle(int fd, std::size_t index) {
    if (script_.reset_on_accept) {
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;
    }
    std::string bytes;
    const auto record = [&] {
        std::lock_guard lock(mutex_);
        received_[index] = bytes;
    };
    // Reads more bytes; false at the end of the connection.
    const auto read_more = [&] {
        if (!wait_readable(fd, stopping_)) return false;
        char buffer[65536];
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) return false;
        bytes.append(buffer, static_cast<std::size_t>(count));
        record();
        return true;
    };

    std::size_t consumed = 0;  // the bytes of the heads (and bodies) answered so far
    // Reads up to the end of the next head; its end, or npos at the connection's end.
    const auto next_head = [&] {
        std::size_t end = std::string::npos;
        while ((end = bytes.find("\r\n\r\n", consumed)) == std::string::npos) {
            if (!read_more()) return std::string::npos;
        }
        return end + 4;
    };
    if (!script_.tunnel_reply.empty()) {
        const std::size_t connect_end = next_head();
        if (connect_end == std::string::npos) return;
        consumed = connect_end;
        const std::string &answer = index < script_.tunnel_replies.size()
                                        ? script_.tunnel_replies[index]
                                        : script_.tunnel_reply;
        if (script_.tunnel_close_after >= 0) {
            send_all(fd, answer.data(),
                     std::min<std::size_t>(answer.size(), script_.tunnel_close_after));
            return;
        }
        if (script_.tunnel_stall_after >= 0) {
            send_all(fd, answer.data(),
                     std::min<std::size_t>(answer.size(), script_.tunnel_stall_after));
            while (read_more()) {
            }
            return;
        }
        const std::size_t piece =
            script_.tunnel_piece_size > 0 ? script_.tunnel_piece_size : answer.size();
        for (std::size_t at = 0; at < answer.size(); at += piece) {
            if (at > 0 && script_.piece_delay_ms > 0) sleep_ms(script_.piece_delay_ms);
            if (!send_all(fd, answer.data() + at, std::min(piece, answer.size() - at))) return;
        }
        if (script_.close_in_tunnel) {
            // The first bytes are a TLS record: all of it is read, so the
            // close is an end and not a reset.
            const auto record_read = [&] {
                if (bytes.size() < consumed + 5) return false;
                const std::size_t length = static_cast<unsigned char>(bytes[consumed + 3]) * 256u +
                                           static_cast<unsigned char>(bytes[consumed + 4]);
                return bytes.size() >= consumed + 5 + length;
            };
            while (!record_read() && read_more()) {
            }
            return;
        }
    }
    for (int request = 1;; ++request) {
        std::size_t head_end = next_head();
        if (head_end == std::string::npos) return;
        if (request == script_.close_before_request) {
            sleep_ms(script_.close_before_request_delay_ms);
            if (script_.reset_before_request) {
                const linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            return;
        }
        if (!reply_once(fd, index, bytes, consumed, head_end, read_more)) return;
        if (request >= script_.requests_per_connection) break;
    }
    if (script_.keep_open) {
        while (read_more()) {
        }
        if (!stopping_) close_delay_ms_ = now_ms() - keep_open_start_;
        return;
    }
    // Whatever the client sends after the reply is recorded too.
    shutdown(fd, SHUT_WR);
    while (read_more()) {
    }
}

bool scripted_cache::read_body_length(std::string &bytes, std::size_t consumed,
                                      std::size_t head_end, const std::function<bool()> &read_more,
                                      long &body) const {
    const std::string head = bytes.substr(consumed, head_end - consumed);
    body = script_.read_body ? content_length(head) : 0;
    if (!script_.read_body || !is_chunked(head)) return true;
    // A chunked body is read through its last-chunk.
    while ((body = chunked_length(bytes, head_end)) < 0) {
        if (!read_more()) return false;
    }
    return true;
}

bool scripted_cache::reply_once(int fd, std::size_t index, std::string &bytes,
                                std::size_t &consumed, std::size_t head_end,
                                const std::function<bool()> &read_more) {
    const std::string head = bytes.substr(consumed, head_end - consumed);
    const long long stalled_until = note_request(index, head);
    long body = 0;
    if (!read_body_length(bytes, consumed, head_end, read_more, body)) return false;
    if (script_.close_after_body >= 0) {
        while (static_cast<long>(bytes.size() - head_end) < script_.close_after_body) {
            if (!read_more()) return false;
        }
        return false;  // unread bytes make the close a reset
    }
    while (static_cast<long>(bytes.size() - head_end) < body) {
        if (!read_more()) {
            if (!script_.answer_short_body) return false;
            break;
        }
    }
    consumed = head_end + static_cast<std::size_t>(body);

    const int delay =
        index < script_.delays_ms.size() ? script_.delays_ms[index] : script_.delay_ms;
    if (delay > 0) sleep_ms(delay);
    if (stalled_until > 0)
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::microseconds(stalled_until)));
    scripted_answer answered;
    if (script_.answer) {
        std::lock_guard lock(answer_mutex_);
        answered = script_.answer(head);
    }
    if (answered.delay_ms > 0) sleep_ms(answered.delay_ms);
    const long reply_start = now_ms();
    std::string_view reply = script_.answer ? std::string_view(answered.reply)
                             : index < script_.replies.size()
                                 ? std::string_view(script_.replies[index])
                                 : std::string_view(script_.reply);
    const long reset_after = index < script_.resets_after.size() ? script_.resets_after[index] : -1;
    if (reset_after >= 0) {
        send_all(fd, reply.data(), std::min<std::size_t>(reply.size(), reset_after));
        wait_acknowledged(fd, stopping_);
        // A close that lingers for no time sends a reset instead of the end.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return false;
    }
    const long stall_after =
        index < script_.stalls_after.size() ? script_.stalls_after[index] : script_.stall_after;
    if (stall_after >= 0) {
        // The bytes before the stall go in pieces too, when asked.
        const std::size_t sent = std::min<std::size_t>(reply.size(), stall_after);
        const std::size_t step = script_.piece_size > 0 ? script_.piece_size : sent;
        for (std::size_t at = 0; at < sent; at += step) {
            if (at > 0 && script_.piece_delay_ms > 0) sleep_ms(script_.piece_delay_ms);
            if (!send_all(fd, reply.data() + at, std::min(step, sent - at))) return false;
        }
        while (read_more()) {
        }
        while (script_.holds_stalls && !stopping_.load()) sleep_ms(2);
        return false;
    }
    const std::size_t piece = script_.piece_size > 0 ? script_.piece_size : reply.size();
    if (script_.hold_after >= 0) {
        const std::size_t before = std::min<std::size_t>(reply.size(), script_.hold_after);
        if (!send_all(fd, reply.data(), before)) return false;
        holding_ = true;
        while (!released_.load() && !stopping_.load()) sleep_ms(2);
        holding_ = false;
        reply.remove_prefix(before);
    }
    for (std::size_t at = 0; at < reply.size(); at += piece) {
        if (at > 0 && script_.piece_delay_ms > 0) sleep_ms(script_.piece_delay_ms);
        if (!send_all(fd, reply.data() + at, std::min(piece, reply.size() - at))) return false;
    }
    reply_sent_ = true;
    keep_open_start_ = reply_start;  // a close delay counts from the last reply's start
    return true;
}
