#include "exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "messages.h"
#include "net.h"
#include "options.h"
#include "ping.h"
#include "reply.h"
#include "request.h"
#include "timed_io.h"
#include "upload.h"

volatile std::sig_atomic_t stop_requested = 0;
std::int64_t received = 0;

namespace {

text_buffer message_scratch;

[[noreturn]] void connect_failed() {
    if (errno == 0) {
        fail(1, "client: ERROR: Cannot connect to %s:%d: Host unknown.\n", options.cache_host,
             options.cache_port);
    }
    std::snprintf(message_scratch.data(), message_scratch.size(),
                  "client: ERROR: Cannot connect to %s:%d", options.cache_host, options.cache_port);
    fail_errno(message_scratch.data());
}

}  // namespace

void run_exchange(time_pair *start, time_pair *end) {
    received = 0;
    // Set up before the measured span begins.
    reply_framing framing = framing_start(std::strcmp(options.method, "HEAD") == 0);
    const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) fail_errno("client: socket");
    if (options.bind_host != nullptr && bind_local(socket_fd, options.bind_host) < 0) {
        fail_errno("client: bind");
    }
    if (connect_cache(socket_fd, options.cache_host, options.cache_port, start) < 0)
        connect_failed();

    const ssize_t written = timed_write(socket_fd, request_text.data(), request_length);
    if (written < 0) fail_errno("client: ERROR: write");
    if (static_cast<std::size_t>(written) != request_length) {
        fail(1, "client: ERROR: Cannot send request?: %s\n", request_text.data());
    }
    if (upload_fd >= 0 && !send_upload(socket_fd))
        std::fputs("client: ERROR: Cannot send file.\n", stderr);

    received = copy_reply(socket_fd, options.keep_alive ? &framing : nullptr);
    close(socket_fd);
    if (end != nullptr) monotonic_time(end);
}

void run_exchange_loop() {
    const bool ping = options.ping_mode;
    const int limit = ping ? options.ping_count : 1;
    if (ping) ping_setup();
    prepare_reply_output(options.print_body);
    std::int64_t index = 0;
    for (; limit == 0 || index < limit; ++index) {
        time_pair start;
        time_pair end;
        run_exchange(ping ? &start : nullptr, ping ? &end : nullptr);
        disarm_transfer_alarm();
        if (stop_requested) break;
        if (ping) ping_report_and_wait(index, start, end);
    }
    if (ping) ping_summary(index);
}
