#include "load_loop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "alloc.h"
#include "detail_text.h"
#include "load_stop.h"
#include "tls_session.h"
#include "tls_steps.h"
#include "tunnel_reply.h"

namespace {

constexpr std::uint32_t stop_mark = 0xffffffff;
constexpr std::int64_t scan_interval_ns = 100'000'000;  // deadlines are looked at this often
constexpr std::int64_t due_poll_ns = 50'000;  // how long before a due time the loop polls, at most
constexpr std::size_t pool_block = 64;        // replies' room is taken this many at a time
constexpr int max_events = 256;
constexpr int max_stamps = 16;  // read from an error queue at a time
constexpr std::size_t buffer_size = std::size_t{64} * 1024;
constexpr std::size_t compose_size = std::size_t{16} * 1024;
constexpr std::size_t url_size = std::size_t{8} * 1024;
constexpr std::int64_t never = INT64_MAX;

// The wall clock less the monotonic one, in nanoseconds.
std::int64_t wall_offset_ns() {
    const std::int64_t wall = load_wall_clock_ns();
    return wall - load_clock_ns();
}

// ---- Reading room ----

reply_reading *pool_take(reading_pool &p) {
    if (p.free_count == 0) {
        void *room = xcalloc(static_cast<int>(pool_block), sizeof(reply_reading));
        auto *block = static_cast<reply_reading *>(room);
        for (std::size_t i = 0; i < pool_block; ++i)
            p.free[p.free_count++] = new (block + i) reply_reading;
        p.blocks[p.block_count++] = block;
    }
    return p.free[--p.free_count];
}

void pool_give(reading_pool &p, reply_reading *r) { p.free[p.free_count++] = r; }

// ---- The schedule ----

bool closed_loop(const load_worker &w) { return w.settings->rate.milli_per_s == 0; }

std::int64_t due_of(const load_worker &w, std::int64_t k) {
    return w.start_ns + due_offset_ns(w.settings->rate, schedule_index(k, w.index, w.threads));
}

// When the worker's schedule ends: its last request's due time, or for a
// closed loop the end of the duration; `never` when only a count ends it.
std::int64_t schedule_end(const load_worker &w) {
    if (closed_loop(w))
        return w.settings->duration_ns > 0 ? w.start_ns + w.settings->duration_ns : never;
    return w.share > 0 ? due_of(w, w.share - 1) : w.start_ns;
}

// Whether a further request may go to a connection at `now`, and when it is due.
bool next_request_due(const load_worker &w, std::int64_t now, std::int64_t &due) {
    if (w.share >= 0 && w.next >= w.share) return false;
    if (closed_loop(w)) {
        due = now;
        return w.settings->duration_ns <= 0 || now < w.start_ns + w.settings->duration_ns;
    }
    due = due_of(w, w.next);
    return due <= now;
}

// ---- Connections ----

void watch_out(load_worker &w, std::uint32_t id, bool on) {
    load_connection &c = w.connections[id];
    if (c.watching_out == on) return;
    epoll_event event{};
    event.events = EPOLLIN | (on ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
    event.data.u32 = id;
    if (epoll_ctl(w.epoll_fd, EPOLL_CTL_MOD, c.fd, &event) == 0) c.watching_out = on;
}

bool tunnelled(const load_worker &w) { return !w.settings->tunnel.connect_head.empty(); }

const tls_context &tls_of(const load_worker &w) { return *w.settings->tunnel.tls; }

void close_link(load_worker &w, load_connection &c) {
    if (c.tls != nullptr) tls_step_free(tls_of(w), c.tls, false);
    if (c.fd >= 0) close(c.fd);
    if (c.reading != nullptr) pool_give(w.pool, c.reading);
    const bool on_idle = c.on_idle;
    const bool on_dormant = c.on_dormant;
    c = load_connection{};
    c.on_idle = on_idle;
    c.on_dormant = on_dormant;
}

void push_idle(load_worker &w, std::uint32_t id) {
    load_connection &c = w.connections[id];
    if (c.on_idle) return;
    c.on_idle = true;
    w.idle[w.idle_count++] = id;
}

void push_dormant(load_worker &w, std::uint32_t id) {
    load_connection &c = w.connections[id];
    if (c.on_dormant) return;
    c.on_dormant = true;
    w.dormant[w.dormant_count++] = id;
}

void make_dormant(load_worker &w, std::uint32_t id) {
    close_link(w, w.connections[id]);
    push_dormant(w, id);
}

enum class open_result { started, no_socket, refused };

// Starts a connection to the cache on slot `id`, which is closed.
open_result open_link(load_worker &w, std::uint32_t id, std::int64_t now) {
    const load_settings &s = *w.settings;
    const int fd = socket(s.address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return open_result::no_socket;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (s.bind_to != nullptr && bind(fd, s.bind_to->get(), s.bind_to->length) != 0) {
        close(fd);
        return open_result::no_socket;
    }
    if (connect(fd, s.address.get(), s.address.length) != 0 && errno != EINPROGRESS) {
        const bool no_port = errno == EADDRNOTAVAIL;
        close(fd);
        return no_port ? open_result::no_socket : open_result::refused;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = id;
    if (epoll_ctl(w.epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        close(fd);
        return open_result::no_socket;
    }
    load_connection &c = w.connections[id];
    c.fd = fd;
    c.state = link_state::connecting;
    c.watching_out = true;
    c.deadline_ns = now + s.limit_ns;
    return open_result::started;
}

// Takes the connected descriptor the run found the cache with as slot `id`.
void adopt_link(load_worker &w, std::uint32_t id, int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const int flags = fcntl(fd, F_GETFL);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = id;
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        epoll_ctl(w.epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        close(fd);
        push_dormant(w, id);
        return;
    }
    load_connection &c = w.connections[id];
    c.fd = fd;
    c.tls = w.settings->first_tls;
    c.state = link_state::idle;
    // A session's records are not the request's bytes: its sends go unstamped.
    if (c.tls == nullptr && w.settings->send_stamps) stamps_start(fd, c.stamps);
    push_idle(w, id);
    bump(w.tally.counts.opened);
}

// The request on `c` fails as `kind`; the connection is left to the caller.
void fail_request(load_worker &w, load_connection &c, load_failure kind) {
    if (c.request < 0) return;
    bump(w.tally.counts.failures[static_cast<std::size_t>(kind)]);
    c.request = -1;
    --w.busy;
}

// Makes connection `id` again, with no request; one that cannot be started
// stays closed until a request opens it.
void replace_link(load_worker &w, std::uint32_t id, std::int64_t now) {
    close_link(w, w.connections[id]);
    bump(w.tally.counts.replaced);
    if (open_link(w, id, now) != open_result::started) push_dormant(w, id);
}

// Whether the request on `c`, whose connection just ended (closed, reset,
// or refusing its write) before any byte of its reply, goes once more: the
// connection was a kept one, which the cache may end between two requests
// as one goes out (RFC 9112 9.3.1). A request going once more is on a new
// connection, no kept one yet: it goes at most once more.
bool may_retry(const load_worker &w, const load_connection &c) {
    return w.settings->retry_on_close && c.request >= 0 && c.reading == nullptr && c.replies > 0;
}

// Sends the request on `id` once more on a new connection; its latency
// still counts from its due time, its service from the new send.
void retry_request(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    const std::int64_t request = c.request;
    const std::int64_t due = c.due_ns;
    close_link(w, c);
    bump(w.tally.counts.replaced);
    c.request = request;
    c.due_ns = due;
    c.again = true;
    if (open_link(w, id, now) == open_result::started) return;
    fail_request(w, c, load_failure::closed);
    push_dormant(w, id);
}

// The connection of `id` ended under its request before any reply byte:
// the request goes once more when it may, else fails as `kind`.
void ended_under_request(load_worker &w, std::uint32_t id, std::int64_t now, load_failure kind) {
    if (may_retry(w, w.connections[id])) {
        retry_request(w, id, now);
        return;
    }
    fail_request(w, w.connections[id], kind);
    replace_link(w, id, now);
}

// ---- Requests ----

// Notes that the request on `c` goes out now: its wait since it was due.
void note_send(load_worker &w, load_connection &c) {
    c.sent_ns = load_clock_ns();
    const std::int64_t slip = c.sent_ns - c.due_ns;
    histogram_add(w.tally.wait, slip);
    if (slip > load_late_margin_ns) bump(w.tally.counts.late);
    raise_to(w.tally.counts.worst_slip_ns, slip);
    raise_to(w.tally.counts.last_sent_ns, c.sent_ns - w.start_ns);
}

// Writes what is left of the request on `id`; on a failure the request
// fails and the connection is made again.
void finish_write(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    c.writing = false;
    watch_out(w, id, false);
    bump(w.tally.counts.sent);
    c.deadline_ns = now + w.settings->limit_ns;
}

// Writes the request on `id` through its TLS session: all of it, or none
// until the socket allows.
void continue_tls_write(load_worker &w, std::uint32_t id, std::int64_t now,
                        std::span<const char> head) {
    load_connection &c = w.connections[id];
    const tls_step step = tls_write_step(tls_of(w), c.tls, head);
    if (step == tls_step::want_read || step == tls_step::want_write) {
        c.writing = true;
        watch_out(w, id, step == tls_step::want_write);
        return;
    }
    if (step != tls_step::done) {
        ended_under_request(w, id, now, load_failure::write);
        return;
    }
    c.written = static_cast<std::uint32_t>(head.size());
    finish_write(w, id, now);
}

void continue_write(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    const load_settings &s = *w.settings;
    // The head is composed again for each write: it depends only on the
    // request's index, and so needs no room of its own while it waits.
    const std::int64_t object = s.draws ? object_of_request(s.law, s.seed, c.request) : 1;
    const std::string_view url = url_of_object(s.urls, object, w.url_space);
    const std::size_t length = compose_load_request(s.form, url, w.compose);
    // The clock's send time is taken last before the first write: the
    // schedule's slip is the program's; with --send-stamps the service time
    // starts from the kernel's stamp when there is one (count_reply).
    // A request going once more had its wait counted the first time.
    if (c.written == 0 && !c.writing) {
        if (c.again)
            c.sent_ns = load_clock_ns();
        else
            note_send(w, c);
    }
    if (c.tls != nullptr) {
        continue_tls_write(w, id, now, {w.compose.data(), length});
        return;
    }
    while (c.written < length) {
        const ssize_t sent =
            send(c.fd, w.compose.data() + c.written, length - c.written, MSG_NOSIGNAL);
        if (sent > 0) {
            const bool first = c.written == 0;
            stamps_note_send(c.stamps, static_cast<std::size_t>(sent), first);
            // On loopback (and most devices) the stamp is queued before
            // send() returns: read at once, it costs no wake-up of its own.
            if (first && c.stamps.on) stamps_collect(c.fd, c.stamps, 1);
            c.written += static_cast<std::uint32_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.writing = true;
            watch_out(w, id, true);
            return;
        }
        ended_under_request(w, id, now, load_failure::write);
        return;
    }
    finish_write(w, id, now);
}

// Sends the request of `id`, a connected connection that has one.
void start_request(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    c.state = link_state::busy;
    c.written = 0;
    c.writing = false;
    continue_write(w, id, now);
}

// A free connection for the next request: an idle one, else a closed one
// to open; false when there is neither.
bool take_connection(load_worker &w, std::uint32_t &id) {
    while (w.idle_count > 0) {
        id = w.idle[--w.idle_count];
        load_connection &c = w.connections[id];
        c.on_idle = false;
        if (c.state == link_state::idle && c.request < 0) return true;
    }
    while (w.dormant_count > 0) {
        id = w.dormant[--w.dormant_count];
        load_connection &c = w.connections[id];
        c.on_dormant = false;
        if (c.state == link_state::closed) return true;
    }
    return false;
}

// Gives every due request a connection, while there is one.
void dispatch(load_worker &w, std::int64_t now) {
    std::int64_t due = 0;
    std::uint32_t id = 0;
    while (next_request_due(w, now, due) && take_connection(w, id)) {
        load_connection &c = w.connections[id];
        const bool was_idle = c.state == link_state::idle;
        if (!was_idle) {
            const open_result opened = open_link(w, id, now);
            if (opened != open_result::started) {
                // The request fails at once; the slot waits for the next one.
                ++w.next;
                bump(w.tally.counts.failures[static_cast<std::size_t>(
                    opened == open_result::no_socket ? load_failure::socket
                                                     : load_failure::connect)]);
                push_dormant(w, id);
                continue;
            }
        }
        c.request = schedule_index(w.next, w.index, w.threads);
        c.due_ns = due;
        ++w.next;
        ++w.busy;
        if (was_idle) start_request(w, id, now);
    }
}

// ---- Replies ----

// Reads what `fd` has into the worker's buffer; `arrived_ns` gets when the
// last of it reached the socket, by the kernel's stamp on it (so that the
// time the loop took to come to it is not the cache's), else the time now.
ssize_t receive(load_worker &w, int fd, std::int64_t &arrived_ns) {
    iovec into{w.buffer.data(), w.buffer.size()};
    // Room for the timestamping message too, which a connection that
    // stamps its sends also gets on each read.
    alignas(cmsghdr)
        std::array<char, CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(3 * sizeof(timespec))>
            control{};
    msghdr message{};
    message.msg_iov = &into;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = recvmsg(fd, &message, 0);
    arrived_ns = 0;
    for (cmsghdr *part = CMSG_FIRSTHDR(&message); got > 0 && part != nullptr;
         part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
        // The stamp is of the wall clock, whose distance to the monotonic
        // one changes only when the clock is set: it is taken after each wait.
        arrived_ns = static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec -
                     w.wall_offset_ns;
    }
    if (arrived_ns == 0) arrived_ns = load_clock_ns();
    return got;
}

// Reads what the TLS session of `c` has into the worker's buffer, as
// receive does: -1 with EAGAIN when it waits for the socket.
ssize_t receive_tls(load_worker &w, load_connection &c, std::int64_t &arrived_ns) {
    std::size_t got = 0;
    const tls_step step = tls_read_step(tls_of(w), c.tls, w.buffer, got);
    // The kernel's stamp is on the records, which the library reads: the
    // time they were taken stands for it.
    arrived_ns = load_clock_ns();
    switch (step) {
        case tls_step::done:
            return static_cast<ssize_t>(got);
        case tls_step::closed:
            return 0;
        case tls_step::want_read:
        case tls_step::want_write:
            errno = EAGAIN;
            return -1;
        case tls_step::failed:
            break;
    }
    errno = EPROTO;
    return -1;
}

std::size_t status_class(int status) {
    return status >= 100 && status <= 599 ? static_cast<std::size_t>(status / 100) : 0;
}

// Counts the reply that just ended on `c`, and frees the connection of it.
void count_reply(load_worker &w, load_connection &c, std::int64_t end_ns) {
    // The kernel's stamp is of the wall clock: one that was set since could
    // put it before the clock read ahead of the send, which it follows.
    std::int64_t sent = stamped_send_ns(c.stamps, w.wall_offset_ns, c.sent_ns);
    if (sent < c.sent_ns) sent = c.sent_ns;
    // A clock stepped between the two readings cannot make a time negative.
    const std::int64_t now = end_ns < sent ? sent : end_ns;
    const head_facts &facts = c.reading->facts;
    const std::size_t verdict = verdict_index(facts.cache);
    load_counts &counts = w.tally.counts;
    histogram_add(w.tally.latency[verdict], now - c.due_ns);
    histogram_add(w.tally.service, now - sent);
    bump(counts.verdicts[verdict]);
    bump(counts.statuses[status_class(facts.status)]);
    bump(counts.replies);
    pool_give(w.pool, c.reading);
    c.reading = nullptr;
    c.request = -1;
    --w.busy;
}

// Reads what the cache sent on `id`, which carries a request.
void read_reply(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    for (;;) {
        std::int64_t arrived_ns = 0;
        const ssize_t got =
            c.tls != nullptr ? receive_tls(w, c, arrived_ns) : receive(w, c.fd, arrived_ns);
        if (got > 0) {
            c.deadline_ns = now + w.settings->limit_ns;
            if (c.reading == nullptr) {
                c.reading = pool_take(w.pool);
                reading_start(*c.reading, w.settings->head_request);
            }
            const auto length = static_cast<std::size_t>(got);
            const std::size_t used = reading_feed(*c.reading, w.buffer.first(length));
            bump(w.tally.counts.bytes, static_cast<std::int64_t>(used));
            if (reading_complete(*c.reading)) {
                // Bytes past the reply's end answer nothing that was asked.
                const bool kept = framing_keeps_connection(c.reading->framing) && used == length &&
                                  (c.tls == nullptr || !tls_step_pending(tls_of(w), c.tls));
                count_reply(w, c, arrived_ns);
                if (!kept) {
                    replace_link(w, id, now);
                } else {
                    ++c.replies;
                    c.again = false;
                    c.state = link_state::idle;
                    push_idle(w, id);
                }
                return;
            }
            // A short read took all the socket had; a session may hold
            // more than the socket shows, and is read until it waits.
            if (c.tls == nullptr && length < w.buffer.size()) return;
            continue;
        }
        if (got == 0) {
            if (c.reading != nullptr && reading_until_close(*c.reading)) {
                reading_at_close(*c.reading);
                count_reply(w, c, arrived_ns);
            } else {
                ended_under_request(w, id, now, load_failure::closed);
                return;
            }
            replace_link(w, id, now);
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        ended_under_request(w, id, now, load_failure::reset);
        return;
    }
}

// A connection that carries no request became readable: the cache closed
// it (or sent what nobody asked for). It is made again.
void idle_readable(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    if (c.tls != nullptr) {
        // What the session keeps for itself (a TLS 1.3 session ticket after
        // the handshake) gives no bytes and leaves it waiting.
        std::size_t got = 0;
        const tls_step step = tls_read_step(tls_of(w), c.tls, w.buffer, got);
        if (step == tls_step::want_read || step == tls_step::want_write) return;
        replace_link(w, id, now);
        return;
    }
    const ssize_t got = recv(c.fd, w.buffer.data(), w.buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    replace_link(w, id, now);
}

// ---- Opening: the tunnel and TLS ----

// The connection can carry requests: the one it was opened for, or the
// next one due.
void link_ready(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    bump(w.tally.counts.opened);
    watch_out(w, id, false);
    c.state = link_state::idle;
    // Nothing is unsent now (a tunnel's CONNECT was answered), as the stamps'
    // count of bytes needs; a session's records are not the request's bytes.
    if (c.tls == nullptr && w.settings->send_stamps) stamps_start(c.fd, c.stamps);
    if (c.request >= 0)
        start_request(w, id, now);
    else
        push_idle(w, id);
}

// A step of opening failed: the request waiting for the connection fails
// as `kind`, and the slot stays closed until a request opens it again.
void opening_failed(load_worker &w, std::uint32_t id, load_failure kind) {
    fail_request(w, w.connections[id], kind);
    make_dormant(w, id);
}

void continue_handshake(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    const tls_step step = tls_handshake_step(tls_of(w), c.tls);
    if (step == tls_step::done) {
        link_ready(w, id, now);
    } else if (step == tls_step::want_read || step == tls_step::want_write) {
        c.deadline_ns = now + w.settings->limit_ns;
        watch_out(w, id, step == tls_step::want_write);
    } else {
        opening_failed(w, id, load_failure::tls);
    }
}

void start_handshake(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    detail_text problem;
    c.tls = tls_session_new(tls_of(w), c.fd, w.settings->tunnel.tls_host, problem);
    if (c.tls == nullptr) {
        opening_failed(w, id, load_failure::tls);
        return;
    }
    c.state = link_state::handshaking;
    continue_handshake(w, id, now);
}

// Writes what is left of the CONNECT request on `id`.
void continue_tunnel_write(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    const std::string_view head = w.settings->tunnel.connect_head;
    while (c.written < head.size()) {
        const ssize_t sent =
            send(c.fd, head.data() + c.written, head.size() - c.written, MSG_NOSIGNAL);
        if (sent > 0) {
            c.written += static_cast<std::uint32_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch_out(w, id, true);
            return;
        }
        opening_failed(w, id, load_failure::tunnel);
        return;
    }
    watch_out(w, id, false);
    c.deadline_ns = now + w.settings->limit_ns;
}

// Asks the cache for the tunnel on `id`, just connected.
void start_tunnel(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    c.state = link_state::tunnelling;
    c.written = 0;
    c.deadline_ns = now + w.settings->limit_ns;
    continue_tunnel_write(w, id, now);
}

// Reads the cache's reply to the CONNECT on `id` into the room of a reply's
// head; once it has ended the tunnel is open, or the connection fails.
void read_tunnel_head(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    if (c.reading == nullptr) {
        c.reading = pool_take(w.pool);
        c.reading->kept = 0;
    }
    reply_reading &r = *c.reading;
    const ssize_t got = recv(c.fd, r.head.data() + r.kept, r.head.size() - r.kept, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        opening_failed(w, id, load_failure::tunnel);
        return;
    }
    r.kept += static_cast<std::size_t>(got);
    const tunnel_reply reply = read_tunnel_reply({r.head.data(), r.kept});
    if (reply.state == tunnel_reply_state::incomplete && r.kept < r.head.size()) {
        c.deadline_ns = now + w.settings->limit_ns;
        return;
    }
    // Refused, no HTTP, a head longer than the room, or bytes after it
    // before anything was asked inside: no tunnel to use.
    if (!tunnel_opened(reply) || reply.length != r.kept) {
        opening_failed(w, id, load_failure::tunnel);
        return;
    }
    pool_give(w.pool, c.reading);
    c.reading = nullptr;
    if (w.settings->tunnel.tls != nullptr)
        start_handshake(w, id, now);
    else
        link_ready(w, id, now);
}

void tunnel_event(load_worker &w, std::uint32_t id, std::uint32_t events, std::int64_t now) {
    load_connection &c = w.connections[id];
    const int fd = c.fd;
    if (c.written < w.settings->tunnel.connect_head.size()) {
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) continue_tunnel_write(w, id, now);
        if (c.fd != fd || c.state != link_state::tunnelling) return;
    }
    if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) read_tunnel_head(w, id, now);
}

// A connection attempt ended.
void connect_ended(load_worker &w, std::uint32_t id, std::int64_t now) {
    load_connection &c = w.connections[id];
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        fail_request(w, c, load_failure::connect);
        make_dormant(w, id);
        return;
    }
    if (tunnelled(w))
        start_tunnel(w, id, now);
    else
        link_ready(w, id, now);
}

void handle_event(load_worker &w, std::uint32_t id, std::uint32_t events, std::int64_t now) {
    load_connection &c = w.connections[id];
    const bool readable = (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
    // A stamp waiting in the error queue keeps EPOLLERR up: it is read
    // before the reply it may precede, so that the reply finds it.
    if ((events & EPOLLERR) != 0 && c.stamps.on) stamps_collect(c.fd, c.stamps, max_stamps);
    switch (c.state) {
        case link_state::connecting:
            if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) connect_ended(w, id, now);
            return;
        case link_state::tunnelling:
            tunnel_event(w, id, events, now);
            return;
        case link_state::handshaking:
            continue_handshake(w, id, now);
            return;
        case link_state::idle:
            if (readable) idle_readable(w, id, now);
            return;
        case link_state::busy: {
            const int fd = c.fd;
            // A TLS write may wait for the socket to be readable: the
            // session reads nothing else until it has gone.
            const bool tls = c.tls != nullptr;
            if (c.writing && ((events & EPOLLOUT) != 0 || (tls && readable)))
                continue_write(w, id, now);
            // A failed write made the connection again: this event was the old one's.
            if (readable && c.fd == fd && c.state == link_state::busy && !(tls && c.writing))
                read_reply(w, id, now);
            return;
        }
        case link_state::closed:
            return;
    }
}

// Fails the requests whose wait for the cache passed the time limit, and
// gives up connection attempts that did.
void scan_deadlines(load_worker &w, std::int64_t now) {
    for (std::size_t i = 0; i < w.connections.size(); ++i) {
        load_connection &c = w.connections[i];
        if (c.state == link_state::closed || c.state == link_state::idle) continue;
        if (now < c.deadline_ns) continue;
        const auto id = static_cast<std::uint32_t>(i);
        const bool carried = c.request >= 0;
        fail_request(w, c, load_failure::timeout);
        if (carried)
            replace_link(w, id, now);
        else
            make_dormant(w, id);
    }
}

// At the end of the time after the schedule: what is still under way fails
// by the time limit, and what never went out is unsent.
void end_unfinished(load_worker &w) {
    for (load_connection &c : w.connections) fail_request(w, c, load_failure::timeout);
    if (w.share > w.next)
        bump(w.tally.counts.failures[static_cast<std::size_t>(load_failure::unsent)],
             w.share - w.next);
    w.next = w.share;
}

bool finished(const load_worker &w, std::int64_t now) {
    if (w.busy > 0) return false;
    if (w.share >= 0 && w.next >= w.share) return true;
    return closed_loop(w) && w.settings->duration_ns > 0 &&
           now >= w.start_ns + w.settings->duration_ns;
}

// How long to wait for events: until the next thing the loop must do itself.
std::int64_t wake_at(const load_worker &w, std::int64_t next_tick, std::int64_t drain_end) {
    std::int64_t at = w.next_scan_ns;
    if (next_tick < at) at = next_tick;
    if (drain_end < at) at = drain_end;
    // A closed loop sends whenever a connection is free, which an event
    // tells; an open one wakes for its next due time when it has a
    // connection for it: a little before it, and polls from there, since a
    // timer's wake-up comes tens of microseconds late.
    const bool free_link = w.idle_count > 0 || w.dormant_count > 0;
    if (!closed_loop(w) && free_link && w.next < w.share) {
        const std::int64_t due = due_of(w, w.next) - w.poll_ns;
        if (due < at) at = due;
    }
    if (closed_loop(w) && w.settings->duration_ns > 0) {
        const std::int64_t end = w.start_ns + w.settings->duration_ns;
        if (end < at) at = end;
    }
    return at;
}

// Waits up to `wait_ns` for events on the worker's loop. epoll_pwait2
// takes the wait to the nanosecond; where the kernel lacks it (before
// 5.11, or under a tool that does not know the call) epoll_wait's
// milliseconds stand in, rounded down so that no due time is overslept
// (the loop polls the rest).
int wait_for_events(load_worker &w, std::span<epoll_event> events, std::int64_t wait_ns) {
    const int room = static_cast<int>(events.size());
    if (!w.no_pwait2) {
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait_ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(wait_ns % 1'000'000'000);
        const int count = epoll_pwait2(w.epoll_fd, events.data(), room, &timeout, nullptr);
        if (count >= 0 || errno != ENOSYS) return count;
        w.no_pwait2 = true;
    }
    const std::int64_t ms = wait_ns / 1'000'000;
    return epoll_wait(w.epoll_fd, events.data(), room,
                      ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

// Waits for events until `at` at most and handles them.
void wait_and_handle(load_worker &w, std::int64_t at) {
    std::array<epoll_event, max_events> events{};
    const std::int64_t now = load_clock_ns();
    const std::int64_t wait = at > now ? at - now : 0;
    const int count = wait_for_events(w, events, wait);
    if (count <= 0) return;
    const std::int64_t after = load_clock_ns();
    w.wall_offset_ns = wall_offset_ns();
    for (int i = 0; i < count; ++i) {
        const epoll_event &event = events[static_cast<std::size_t>(i)];
        if (event.data.u32 == stop_mark) continue;
        handle_event(w, event.data.u32, event.events, after);
    }
}

}  // namespace

namespace {

std::int64_t reading_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int64_t load_clock_ns() { return reading_ns(CLOCK_MONOTONIC); }

std::int64_t load_wall_clock_ns() { return reading_ns(CLOCK_REALTIME); }

bool worker_make(load_worker &w, const load_settings &settings, int index, int threads,
                 int connections) {
    w = load_worker{};
    w.settings = &settings;
    w.index = index;
    w.threads = threads;
    w.wall_offset_ns = wall_offset_ns();
    w.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (w.epoll_fd < 0) return false;
    if (load_stop_fd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = stop_mark;
        if (epoll_ctl(w.epoll_fd, EPOLL_CTL_ADD, load_stop_fd, &event) != 0) return false;
    }
    const auto count = static_cast<std::size_t>(connections);
    const std::size_t blocks = (count + pool_block - 1) / pool_block;
    const int n = connections > 0 ? connections : 1;
    w.connections = {static_cast<load_connection *>(xcalloc(n, sizeof(load_connection))), count};
    for (load_connection &c : w.connections) new (&c) load_connection;
    w.idle = {static_cast<std::uint32_t *>(xcalloc(n, sizeof(std::uint32_t))), count};
    w.dormant = {static_cast<std::uint32_t *>(xcalloc(n, sizeof(std::uint32_t))), count};
    w.pool.free = {static_cast<reply_reading **>(
                       xcalloc(static_cast<int>(blocks * pool_block) + 1, sizeof(void *))),
                   blocks * pool_block};
    w.pool.blocks = {
        static_cast<reply_reading **>(xcalloc(static_cast<int>(blocks) + 1, sizeof(void *))),
        blocks};
    w.buffer = {static_cast<char *>(xmalloc(static_cast<int>(buffer_size))), buffer_size};
    w.compose = {static_cast<char *>(xmalloc(static_cast<int>(compose_size))), compose_size};
    w.url_space = {static_cast<char *>(xmalloc(static_cast<int>(url_size))), url_size};
    tally_make(w.tally);
    return true;
}

void worker_release(load_worker &w) {
    for (load_connection &c : w.connections) {
        // An idle session is closed as TLS closes; any other is cut.
        if (c.tls != nullptr) tls_step_free(tls_of(w), c.tls, c.state == link_state::idle);
        if (c.fd >= 0) close(c.fd);
    }
    for (std::size_t i = 0; i < w.pool.block_count; ++i) release_block(w.pool.blocks[i]);
    release_if_set(w.connections.data());
    release_if_set(w.idle.data());
    release_if_set(w.dormant.data());
    release_if_set(w.pool.free.data());
    release_if_set(w.pool.blocks.data());
    release_if_set(w.buffer.data());
    release_if_set(w.compose.data());
    release_if_set(w.url_space.data());
    tally_release(w.tally);
    if (w.epoll_fd >= 0) close(w.epoll_fd);
    w = load_worker{};
}

void worker_open(load_worker &w) {
    const std::int64_t start = load_clock_ns();
    const std::int64_t give_up = start + w.settings->limit_ns;
    for (std::size_t i = 0; i < w.connections.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i);
        if (i == 0 && w.index == 0 && w.settings->first_fd >= 0)
            adopt_link(w, id, w.settings->first_fd);
        else if (open_link(w, id, start) != open_result::started)
            push_dormant(w, id);
    }
    const auto opening = [](const load_connection &c) {
        return c.state == link_state::connecting || c.state == link_state::tunnelling ||
               c.state == link_state::handshaking;
    };
    const auto connecting = [&w, &opening] {
        for (const load_connection &c : w.connections)
            if (opening(c)) return true;
        return false;
    };
    w.next_scan_ns = give_up;
    while (connecting() && !load_stop_requested && load_clock_ns() < give_up)
        wait_and_handle(w, give_up);
    for (std::size_t i = 0; i < w.connections.size(); ++i)
        if (opening(w.connections[i])) make_dormant(w, static_cast<std::uint32_t>(i));
}

void worker_run(load_worker &w, std::int64_t start_ns) {
    // Polling before each due time costs at most a quarter of the time
    // between them.
    const std::int64_t interval = due_offset_ns(w.settings->rate, w.threads);
    w.poll_ns = interval / 4 < due_poll_ns ? interval / 4 : due_poll_ns;
    // Timers as exact as the kernel makes them: a wait for a due time
    // otherwise ends up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    w.start_ns = start_ns;
    w.next_scan_ns = start_ns + scan_interval_ns;
    const std::int64_t end = schedule_end(w);
    const std::int64_t drain_end = end == never ? never : end + w.settings->limit_ns;
    std::int64_t &next_tick = w.next_tick_ns;
    next_tick = w.tick != nullptr ? start_ns + load_tick_ns : never;
    for (;;) {
        const std::int64_t now = load_clock_ns();
        if (load_stop_requested) {
            w.stopped = true;
            w.in_flight = w.busy;
            return;
        }
        if (w.tick != nullptr && now >= next_tick) {
            w.tick(w.tick_context, now);
            while (next_tick <= now) next_tick += load_tick_ns;
        }
        if (now >= w.next_scan_ns) {
            scan_deadlines(w, now);
            w.next_scan_ns = now + scan_interval_ns;
        }
        dispatch(w, now);
        if (finished(w, now)) return;
        if (now >= drain_end) {
            end_unfinished(w);
            return;
        }
        wait_and_handle(w, wake_at(w, next_tick, drain_end));
    }
}
