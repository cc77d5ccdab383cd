#include "exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "interrupt.h"
#include "reply_copy.h"
#include "reply_head.h"
#include "time_limit.h"
#include "write_all.h"

namespace {

exchange_failure failure_of(connect_step step) {
    switch (step) {
        case connect_step::lookup:
            return exchange_failure::host_unknown;
        case connect_step::socket:
            return exchange_failure::socket;
        case connect_step::bind:
            return exchange_failure::bind;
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

void exchange_on(exchange_setup &setup, exchange_record &record, int socket_fd, bool reads_head) {
    const int sent = write_all(socket_fd, setup.request, write_target::peer);
    if (sent != 0) {
        fail_step(record, exchange_failure::request_write, sent);
        return;
    }
    if (setup.upload != nullptr) {
        const int error = send_upload(socket_fd, *setup.upload, setup.output->buffer);
        if (error != 0 && !note_interrupted_wait(record, error)) {
            record.upload_failed = true;
            // The body is short of what the head declared: the cache, waiting
            // for the rest, learns at once that none follows, and can answer.
            shutdown(socket_fd, SHUT_WR);
        }
        if (record.failure != exchange_failure::none || record.interrupted) return;
    }
    reply_framing framing = framing_start(setup.head_request);
    const reply_copy reply =
        copy_reply(*setup.output, socket_fd, setup.keep_alive ? &framing : nullptr,
                   reads_head ? &record.first_byte : nullptr);
    record.bytes = reply.bytes;
    record.has_first_byte = setup.phases && reply.bytes > 0;
    if (reply.output_error != 0) {
        record.failure = exchange_failure::output_write;
        record.error = reply.output_error;
    } else if (reply.read_error != 0) {
        fail_step(record, exchange_failure::reply_read, reply.read_error);
    }
}

// The epoch second at the monotonic instant `at`, dated through a pair of
// readings of both clocks taken together.
std::int64_t wall_second(const time_pair &wall, const time_pair &monotonic, const time_pair &at) {
    const std::int64_t microseconds =
        wall.seconds * 1'000'000 + wall.microseconds + span_us(monotonic, at);
    return microseconds >= 0 ? microseconds / 1'000'000 : -((999'999 - microseconds) / 1'000'000);
}

}  // namespace

void run_exchange(exchange_setup &setup, exchange_record &record) {
    record.cache = setup.cache_name;
    // An exchange that never reaches its reply shows none of the one before.
    if (setup.output->capture != nullptr) setup.output->capture->clear();
    const bool reads_head = setup.phases || setup.head_facts;
    // Both clocks are read before the measured span: the reply head's arrival
    // is then dated from its monotonic instant, with no wall clock read inside.
    time_pair wall_begin{};
    time_pair monotonic_begin{};
    if (reads_head) {
        current_time(&wall_begin);
        monotonic_time(&monotonic_begin);
    }
    const connect_outcome connection = connect_cache(*setup.cache, &record.start);
    record.has_started = connection.started;
    if (connection.fd < 0) {
        monotonic_time(&record.end);
        fail_step(record, failure_of(connection.failed_step), connection.error);
        return;
    }
    if (setup.phases) {
        monotonic_time(&record.connected);
        record.has_connected = true;
    }
    exchange_on(setup, record, connection.fd, reads_head);
    interruptible_socket = -1;
    close(connection.fd);
    monotonic_time(&record.end);
    // The measured span is over: what the reports need is read now.
    if (setup.phases) record.address = chosen_address_text(*setup.cache);
    if (reads_head && setup.output->capture != nullptr) {
        record.head = setup.output->capture->text();
        const head_facts facts = read_reply_head(record.head);
        record.status = facts.status;
        record.verdict = facts.cache;
        record.verdict_from = facts.source;
        // The reply's first byte stands for the end of its head: the head
        // comes with it whenever it fits the first read.
        const std::int64_t request_time = wall_begin.seconds;
        const std::int64_t response_time =
            record.bytes > 0 ? wall_second(wall_begin, monotonic_begin, record.first_byte)
                             : request_time;
        record.facts = read_cache_facts(record.head, request_time, response_time);
    }
}
