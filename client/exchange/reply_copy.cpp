#include "reply_copy.h"

#include <algorithm>
#include <cerrno>

#include "clock.h"
#include "output_writer.h"
#include "time_limit.h"

namespace {

struct copy_state {
    output_plan &plan;
    connection &link;
    time_pair *first_byte;  // where the first byte's arrival is noted, until it is
    reply_copy result;
};

// Counts bytes on the meter, when there is one.
void note_progress(const copy_state &state, std::int64_t count) {
    if (state.plan.progress != nullptr)
        progress_step(*state.plan.progress, count, state.plan.capture);
}

// Waits for bytes on the meter, when there is one; false (errno set) when a
// signal ended the wait.
bool wait_progress(const copy_state &state) {
    return state.plan.progress == nullptr ||
           progress_wait(*state.plan.progress, state.link.fd, state.plan.capture);
}

void note_first_byte(copy_state &state) {
    if (state.first_byte == nullptr) return;
    monotonic_time(state.first_byte);
    state.first_byte = nullptr;
}

// How many bytes the next call may ask for: `limit` < 0 means no limit.
std::size_t next_request(std::int64_t limit, std::int64_t moved, std::size_t chunk) {
    if (limit < 0) return chunk;
    return static_cast<std::size_t>(
        std::min<std::int64_t>(limit - moved, static_cast<std::int64_t>(chunk)));
}

// Moves reply bytes until the end of the connection, an error, or until
// `limit` bytes (< 0: no limit) have moved; the count moved.
std::int64_t move_bytes(copy_state &state, std::int64_t limit) {
    std::int64_t moved = 0;
    while (limit < 0 || moved < limit) {
        const move_result move = move_once(state.plan, state.link.fd,
                                           next_request(limit, moved, state.plan.splice_chunk));
        if (move.count <= 0) {
            state.result.read_error = move.read_error;
            state.result.output_error = move.output_error;
            break;
        }
        note_first_byte(state);
        note_progress(state, move.count);
        moved += move.count;
    }
    return moved;
}

// The head (and a chunked body) is read through the buffer so its framing
// can be followed; a counted or unframed body then moves like any reply.
std::int64_t copy_framed(copy_state &state, reply_framing *framing) {
    if (framing == nullptr) return move_bytes(state, -1);
    output_plan &plan = state.plan;
    std::int64_t received = 0;
    for (;;) {
        switch (framing->state) {
            case framing_state::complete:
                return received;
            case framing_state::until_close:
                return received + move_bytes(state, -1);
            case framing_state::counted_body: {
                const std::int64_t moved = move_bytes(state, framing->remaining);
                framing->remaining -= moved;
                if (framing->remaining == 0) framing->state = framing_state::complete;
                return received + moved;
            }
            default:
                break;
        }
        const ssize_t count = wait_progress(state) ? connection_read(state.link, plan.buffer) : -1;
        if (count <= 0) {
            if (count < 0) state.result.read_error = errno;
            return received;
        }
        note_first_byte(state);
        const std::span<const char> read_now = plan.buffer.first(static_cast<std::size_t>(count));
        const std::size_t kept = framing_feed(*framing, read_now);
        if (kept < read_now.size()) state.result.unasked_bytes = true;
        received += static_cast<std::int64_t>(kept);
        if (plan.capture != nullptr) plan.capture->keep(read_now.first(kept));
        note_progress(state, static_cast<std::int64_t>(kept));
        if (plan.path != output_path::discard) {
            state.result.output_error = write_output(read_now.first(kept));
            if (state.result.output_error != 0) return received;
        }
    }
}

// Whether an end now cuts the reply short of what its framing says.
bool cut_short(const reply_framing &framing) {
    return framing.state != framing_state::until_close && framing.state != framing_state::complete;
}

// Decrypted bytes pass through the buffer: one read that may wait, then as
// many as are decrypted already, so each write to standard output is large.
std::int64_t copy_decrypted(copy_state &state, reply_framing &framing, bool ends_at_framing) {
    output_plan &plan = state.plan;
    std::int64_t received = 0;
    for (;;) {
        if (ends_at_framing && framing.state == framing_state::complete) return received;
        std::size_t filled = 0;
        ssize_t count = 0;
        // Bytes decrypted already need no wait.
        if (!connection_has_pending(state.link) && !wait_progress(state)) {
            state.result.read_error = errno;
            return received;
        }
        for (;;) {
            count = connection_read(state.link, plan.buffer.subspan(filled));
            if (count <= 0) break;
            note_first_byte(state);
            filled += static_cast<std::size_t>(count);
            if (filled == plan.buffer.size() || !connection_has_pending(state.link)) break;
        }
        const int error = count < 0 ? errno : 0;
        const std::span<const char> read_now = plan.buffer.first(filled);
        const std::size_t fed = framing_feed(framing, read_now);
        const std::size_t kept = ends_at_framing ? fed : filled;
        if (fed < filled) state.result.unasked_bytes = true;
        received += static_cast<std::int64_t>(kept);
        if (plan.capture != nullptr) plan.capture->keep(read_now.first(kept));
        note_progress(state, static_cast<std::int64_t>(kept));
        if (plan.path != output_path::discard && kept > 0) {
            state.result.output_error = write_output(read_now.first(kept));
            if (state.result.output_error != 0) return received;
        }
        if (count < 0) {
            state.result.read_error = error;
            return received;
        }
        if (count == 0) {
            if (state.link.unclean_end && cut_short(framing)) state.result.read_error = ECONNRESET;
            return received;
        }
    }
}

}  // namespace

reply_copy copy_reply(output_plan &plan, connection &link, reply_framing &framing,
                      bool ends_at_framing, time_pair *first_byte) {
    if (plan.capture != nullptr) plan.capture->clear();
    if (plan.progress != nullptr) progress_begin(*plan.progress, framing.head_request);
    copy_state state{plan, link, first_byte, {}};
    if (!connection_in_kernel(link))
        state.result.bytes = copy_decrypted(state, framing, ends_at_framing);
    else
        state.result.bytes = copy_framed(state, ends_at_framing ? &framing : nullptr);
    if (plan.progress != nullptr) progress_end(*plan.progress);
    return state.result;
}
