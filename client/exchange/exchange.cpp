#include "exchange.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "cache_facts.h"
#include "clock.h"
#include "head_capture.h"
#include "interrupt.h"
#include "reply_copy.h"
#include "reply_head.h"
#include "retry_rule.h"
#include "time_limit.h"
#include "tunnel.h"

namespace {

// The longest reply head a cache may send to a CONNECT.
constexpr std::size_t tunnel_head_limit = std::size_t{64} * 1024;

exchange_failure failure_of(connect_step step) {
    switch (step) {
        case connect_step::lookup:
            return exchange_failure::host_unknown;
        case connect_step::socket:
            return exchange_failure::socket;
        case connect_step::bind:
            return exchange_failure::bind;
        case connect_step::no_family:
            return exchange_failure::no_family;
        case connect_step::no_local_family:
            return exchange_failure::no_local_family;
        case connect_step::connect:
        case connect_step::none:
            break;
    }
    return exchange_failure::connect;
}

// An interrupted call is the user's interrupt or the time limit, when either
// was asked to end the wait rather than the process; true when it was one.
bool note_interrupted_wait(exchange_record &record, int error) {
    if (error == EINTR && stop_requested) {
        record.interrupted = true;
        return true;
    }
    if (error == EINTR && transfer_timed_out) {
        record.failure = exchange_failure::timed_out;
        record.error = ETIMEDOUT;
        return true;
    }
    return false;
}

void fail_step(exchange_record &record, exchange_failure failure, int error) {
    if (note_interrupted_wait(record, error)) return;
    record.failure = failure;
    record.error = error;
}

std::string_view family_name(int family) { return family == AF_INET6 ? "IPv6" : "IPv4"; }

// What a failure of the family says beyond "Cannot connect to HOST:PORT: ".
void tell_missing_family(const cache_target &cache, const connect_outcome &connection,
                         detail_text &detail) {
    // The detail keeps what fits; a longer name is cut there.
    std::array<char, detail_text::capacity> space{};
    std::size_t length = 0;
    const auto put = [&](std::string_view part) {
        const std::size_t kept = std::min(part.size(), space.size() - length);
        std::copy_n(part.data(), kept, space.data() + length);
        length += kept;
    };
    const std::string_view host = cache.host != nullptr ? cache.host : "";
    const std::string_view local = cache.bind_host != nullptr ? cache.bind_host : "";
    if (connection.failed_step == connect_step::no_family) {
        put(host);
        put(" has no ");
        put(family_name(connection.family));
        put(" address");
    } else {
        put("no ");
        put(family_name(connection.family));
        put(" local address for -l ");
        put(local);
    }
    detail.assign({space.data(), length});
}

// Connects to the cache and, through a tunnel, to the origin; false, with
// the failure in the record, when a step failed.
bool open_link(const exchange_settings &settings, const exchange_call &call,
               exchange_record &record) {
    // A retried exchange keeps the start of its first attempt: the time on
    // the dead connection is part of its total.
    time_pair attempt_start{};
    const connect_outcome connection =
        connect_cache(call.cache, record.retried ? &attempt_start : &record.start);
    record.has_started = record.retried || connection.started;
    record.resolve_us = connection.resolve_us;
    if (connection.fd < 0) {
        fail_step(record, failure_of(connection.failed_step), connection.error);
        if (connection.failed_step == connect_step::no_family ||
            connection.failed_step == connect_step::no_local_family)
            tell_missing_family(call.cache, connection, record.detail);
        return false;
    }
    call.link.fd = connection.fd;
    if (settings.phases) {
        monotonic_time(&record.connected);
        record.has_connected = true;
    }
    if (!record.through_tunnel) return true;
    const std::span<char> head_room =
        settings.output->buffer.first(std::min(settings.output->buffer.size(), tunnel_head_limit));
    const tunnel_outcome tunnel =
        open_tunnel(call.link, settings.connect_request, head_room, record.detail);
    if (tunnel.failure != exchange_failure::none) {
        fail_step(record, tunnel.failure, tunnel.error);
        return false;
    }
    if (settings.phases) {
        monotonic_time(&record.tunnel_open);
        record.has_tunnel_open = true;
    }
    if (settings.tls == nullptr) return true;
    switch (tls_start(call.link, *settings.tls, settings.tls_host, record.detail)) {
        case tls_start_result::ok:
            break;
        case tls_start_result::failed:
            record.failure = exchange_failure::tls_failed;
            return false;
        case tls_start_result::socket_error: {
            const int error = errno;
            if (!note_interrupted_wait(record, error)) {
                record.failure = exchange_failure::tls_failed;
                record.detail.assign(std::strerror(error));
            }
            return false;
        }
    }
    if (settings.phases) {
        monotonic_time(&record.tls_done);
        record.has_tls_done = true;
    }
    if (settings.read_certificate) record.certificate_s = tls_certificate_seconds_left(call.link);
    return true;
}

// Sends the request and copies the reply over the open connection; whether
// the connection may carry the next exchange.
bool exchange_on(const exchange_settings &settings, const exchange_call &call,
                 exchange_record &record, bool reads_head) {
    connection &link = call.link;
    const int sent = connection_write_all(link, call.request);
    if (sent != 0) {
        fail_step(record, exchange_failure::request_write, sent);
        return false;
    }
    if (settings.upload != nullptr) {
        const int error = send_upload(link, *settings.upload, settings.output->buffer);
        if (error != 0 && !note_interrupted_wait(record, error)) {
            record.upload_failed = true;
            // The body is short of what the head declared: the cache, waiting
            // for the rest, learns at once that none follows, and can answer.
            connection_end_sending(link);
        }
        if (record.failure != exchange_failure::none || record.interrupted) return false;
    }
    reply_framing framing = framing_start(call.head_request);
    const reply_copy reply = copy_reply(*settings.output, link, framing, settings.keep_alive,
                                        reads_head ? &record.first_byte : nullptr);
    record.bytes = reply.bytes;
    record.has_first_byte = settings.phases && reply.bytes > 0;
    if (reply.output_error != 0) {
        record.failure = exchange_failure::output_write;
        record.error = reply.output_error;
    } else if (reply.read_error != 0) {
        fail_step(record, exchange_failure::reply_read, reply.read_error);
        // The connection was made and the request sent: it is the reply
        // that kept the cache waiting, not the connection.
        if (record.failure == exchange_failure::timed_out) {
            record.failure =
                reply.bytes > 0 ? exchange_failure::reply_stalled : exchange_failure::reply_silent;
            record.waited_s = transfer_limit();
        }
    }
    return settings.keep_connection && settings.keep_alive &&
           record.failure == exchange_failure::none && !record.interrupted &&
           !record.upload_failed && !link.unclean_end && !reply.unasked_bytes &&
           framing_keeps_connection(framing);
}

// Whether an exchange on a kept connection found it closed by the peer
// before any reply byte: the request never reached a live connection.
bool found_closed(const exchange_record &record) {
    const bool gone = record.failure == exchange_failure::none ||
                      record.failure == exchange_failure::request_write ||
                      record.failure == exchange_failure::reply_read;
    return record.bytes == 0 && gone && !record.interrupted;
}

// Runs the exchange on the kept connection; false when it must run again
// on a new one.
bool exchange_on_kept(const exchange_settings &settings, const exchange_call &call,
                      exchange_record &record, bool reads_head, bool &keep) {
    record.reused = true;
    record.has_started = true;
    monotonic_time(&record.start);
    interruptible_socket = call.link.fd;
    keep = exchange_on(settings, call, record, reads_head);
    if (!found_closed(record)) return true;
    connection_close(call.link);
    keep = false;
    record.error = 0;
    record.upload_failed = false;
    record.has_first_byte = false;
    if (!may_send_again(call.request, settings.upload != nullptr)) {
        record.failure = exchange_failure::kept_closed;
        return true;
    }
    record.failure = exchange_failure::none;
    record.reused = false;
    record.retried = true;
    return false;
}

// The epoch second at the monotonic instant `at`, dated through a pair of
// readings of both clocks taken together.
std::int64_t wall_second(const time_pair &wall, const time_pair &monotonic, const time_pair &at) {
    const std::int64_t microseconds =
        wall.seconds * 1'000'000 + wall.microseconds + span_us(monotonic, at);
    return microseconds >= 0 ? microseconds / 1'000'000 : -((999'999 - microseconds) / 1'000'000);
}

}  // namespace

void run_exchange(const exchange_settings &settings, const exchange_call &call,
                  exchange_record &record) {
    record.cache = call.cache_name;
    record.through_tunnel = !settings.connect_request.empty();
    record.over_tls = record.through_tunnel && settings.tls != nullptr;
    record.keeps_connection = settings.keep_connection;
    if (record.through_tunnel) record.origin = settings.origin;
    // An exchange that never reaches its reply shows none of the one before.
    if (settings.output->capture != nullptr) settings.output->capture->clear();
    const bool reads_head = settings.phases || settings.head_facts;
    // Both clocks are read before the measured span: the reply head's arrival
    // is then dated from its monotonic instant, with no wall clock read inside.
    time_pair monotonic_begin{};
    if (reads_head) {
        current_time(&record.wall_start);
        monotonic_time(&monotonic_begin);
    }
    bool keep = false;
    bool done = false;
    if (connection_open(call.link)) {
        if (settings.keep_connection && connection_idle(call.link))
            done = exchange_on_kept(settings, call, record, reads_head, keep);
        else
            connection_close(call.link);
    }
    if (!done) {
        if (open_link(settings, call, record))
            keep = exchange_on(settings, call, record, reads_head);
    }
    interruptible_socket = -1;
    if (!keep) connection_close(call.link);
    monotonic_time(&record.end);
    if (settings.empty_reply_fails && record.bytes == 0 &&
        record.failure == exchange_failure::none && !record.interrupted)
        record.failure = exchange_failure::empty_reply;
    // The measured span is over: what the reports need is read now.
    if (settings.phases) record.address = chosen_address_text(call.cache);
    if (reads_head && settings.output->capture != nullptr) {
        record.head = settings.output->capture->text();
        const head_facts facts = read_reply_head(record.head);
        record.status = facts.status;
        record.verdict = facts.cache;
        record.verdict_from = facts.source;
        // The reply's first byte stands for the end of its head: the head
        // comes with it whenever it fits the first read.
        const time_pair &wall_begin = record.wall_start;
        const std::int64_t request_time = wall_begin.seconds;
        const std::int64_t response_time =
            record.bytes > 0 ? wall_second(wall_begin, monotonic_begin, record.first_byte)
                             : request_time;
        record.facts = read_cache_facts(record.head, request_time, response_time);
    }
}
