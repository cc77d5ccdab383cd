#include "progress_tick.h"

#include <poll.h>

#include <cerrno>

#include "clock.h"
#include "reply_framing.h"
#include "time_limit.h"

namespace {

std::int64_t now_us() {
    time_pair now;
    monotonic_time(&now);
    return now.seconds * 1'000'000 + now.microseconds;
}

// The whole reply's length as its kept head says: the head's bytes and its
// Content-Length body, or -1 while the head is not all in or it names none.
std::int64_t expected_length(const head_capture &capture, bool head_request) {
    reply_framing framing = framing_start(head_request);
    const auto head = static_cast<std::int64_t>(framing_feed(framing, capture.text()));
    switch (framing.state) {
        case framing_state::counted_body:
            return head + framing.remaining;
        case framing_state::complete:
            return head;
        default:
            return -1;
    }
}

progress_view view_of(const progress_tick &tick, std::int64_t now, bool final) {
    return {.bytes = tick.bytes,
            .elapsed_us = now - tick.start_us,
            .expected = tick.expected,
            .final = final};
}

// Redraws now, when the meter is due.
void redraw(progress_tick &tick, std::int64_t now, const head_capture *capture) {
    tick.read_us = now;
    if (now < tick.due_us) return;
    // Read once the meter is due, from the bytes kept by then.
    if (tick.expected < 0 && capture != nullptr)
        tick.expected = expected_length(*capture, tick.head_request);
    tick.due_us = now + progress_period_us;
    tick.shown = true;
    tick.draw(tick.context, view_of(tick, now, false));
}

}  // namespace

void progress_begin(progress_tick &tick, bool head_request) {
    tick.head_request = head_request;
    tick.start_us = now_us();
    tick.read_us = tick.start_us;
    tick.due_us = tick.start_us + progress_delay_us;
    tick.bytes = 0;
    tick.expected = -1;
    tick.shown = false;
}

void progress_step(progress_tick &tick, std::int64_t count, const head_capture *capture) {
    tick.bytes += count;
    redraw(tick, now_us(), capture);
}

bool progress_wait(progress_tick &tick, int socket, const head_capture *capture) {
    arm_transfer_alarm();
    for (;;) {
        // From the last reading: a wait may end a little after the redraw is due.
        const std::int64_t wait_us = tick.due_us - tick.read_us;
        const int wait_ms = wait_us > 0 ? static_cast<int>((wait_us + 999) / 1000) : 0;
        pollfd readable{socket, POLLIN, 0};
        const int ready = poll(&readable, 1, wait_ms);
        if (ready > 0) return true;
        if (ready < 0) return errno != EINTR;  // another error: the read tells it
        redraw(tick, now_us(), capture);
    }
}

void progress_end(progress_tick &tick) {
    if (!tick.shown) return;
    tick.draw(tick.context, view_of(tick, now_us(), true));
    tick.shown = false;
}
