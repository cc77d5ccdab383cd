/*
 * Runs one exchange from connection to close and leaves its times, byte count and failure in the
 * record. Each step runs only if the ones before it left the exchange able to go on, and a failed
 * call passes its error number through one function that tells interrupts and time-outs from real
 * failures. The end time is set on every path.
 */
#include "exchange.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "interrupt.h"
#include "net.h"
#include "options.h"
#include "reply.h"
#include "request.h"
#include "timed_io.h"
#include "upload.h"

namespace {

exchange_failure failure_of(connect_step step) {
    switch (step) {
        case connect_step::lookup:
            return exchange_failure::host_unknown;
        case connect_step::socket:
            return exchange_failure::socket;
        case connect_step::bind:
            return exchange_failure::bind;
        // The caller asks only when no descriptor came back, so a step of none still counts as a
        // failed connection.
        case connect_step::connect:
        case connect_step::none:
            break;
    }
    return exchange_failure::connect;
}

// An interrupted call is the user's interrupt or the time limit, when either
// was asked to end the wait rather than the process.
bool set_wait_failure(exchange_record &record, exchange_failure failure, int error) {
    // Tested before the time limit: when both flags are set, the record says interrupted and its
    // failure stays none.
    if (error == EINTR && stop_requested) {
        record.interrupted = true;
        return true;
    }
    if (error == EINTR && transfer_timed_out) {
        record.failure = exchange_failure::timed_out;
        record.error = ETIMEDOUT;
        return true;
    }
    // With none the caller only asks whether the error was an interrupt or time-out; false leaves
    // the record untouched.
    if (failure == exchange_failure::none) return false;
    record.failure = failure;
    record.error = error;
    return true;
}

// Writes the whole request head; a short write goes on where it stopped.
bool send_request(int socket, exchange_record &record) {
    const char *data = request_text.data();
    std::size_t left = request_length;
    while (left > 0) {
        const ssize_t written = timed_write(socket, data, left);
        if (written < 0) {
            set_wait_failure(record, exchange_failure::request_write, errno);
            return false;
        }
        // A write of zero bytes would make no progress, so it ends the loop; no error number goes
        // with it.
        if (written == 0) {
            record.failure = exchange_failure::request_short;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void run_exchange(exchange_record &record, bool phases) {
    // Set up before the measured span begins.
    forget_kept_reply();
    reply_framing framing = framing_start(std::strcmp(options.method, "HEAD") == 0);
    const connect_outcome connection = connect_cache(&record.start);
    if (connection.fd < 0) {
        monotonic_time(&record.end);
        set_wait_failure(record, failure_of(connection.failed), connection.error);
        return;
    }
    if (phases) {
        monotonic_time(&record.connected);
        record.has_connected = true;
    }
    const int socket_fd = connection.fd;
    interruptible_socket = socket_fd;
    if (send_request(socket_fd, record)) {
        if (upload_fd >= 0 && !send_upload(socket_fd)) {
            // Any other upload error is only printed: the failure stays none, so the reply is
            // still read below.
            if (!set_wait_failure(record, exchange_failure::none, errno))
                std::fputs("client: ERROR: Cannot send file.\n", stderr);
        }
        if (record.failure == exchange_failure::none && !record.interrupted) {
            const reply_copy reply = copy_reply(socket_fd, options.keep_alive ? &framing : nullptr,
                                                phases ? &record.first_byte : nullptr);
            record.bytes = reply.bytes;
            record.has_first_byte = phases && reply.bytes > 0;
            if (reply.error != 0)
                set_wait_failure(record, exchange_failure::reply_read, reply.error);
        }
    }
    // Withdrawn before the close, since the system may then give the same descriptor number to
    // another file.
    interruptible_socket = -1;
    close(socket_fd);
    monotonic_time(&record.end);
}
