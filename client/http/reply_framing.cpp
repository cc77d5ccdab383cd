/*
 * Finds the end of a reply by running a state machine over its bytes as they arrive. framing_feed
 * counts body bytes off in bulk and gathers the others into a line buffer; each LF hands the line
 * to end_of_line, which picks the next state. Facts from the head collect in reply_framing until
 * the empty line, where end_of_head chooses how the body is bounded. A bad status line, length or
 * chunk size leads to until_close, which claims all further input. Feed one reply's bytes in order
 * from framing_start, then ask framing_keeps_connection.
 */
#include "reply_framing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "chars.h"
#include "head_lines.h"
#include "text_slice.h"

namespace {

// A value up to this bound can take one more digit: the limit is 2^59 - 1, and (2^59 - 1) * 16 +
// 15 is exactly the int64 maximum. Decimal digits fit with room to spare.
constexpr std::int64_t length_limit = std::numeric_limits<std::int64_t>::max() / 16;

// A non-negative decimal length, or -1 when the text is not one.
std::int64_t parse_length(std::string_view text) {
    if (text.empty()) return -1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > length_limit) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The size of a chunk from its size line (extensions after ";" ignored), or -1.
std::int64_t parse_chunk_size(std::string_view text) {
    text = trim_blanks(slice(text, 0, text.find(';')));
    if (text.empty()) return -1;
    std::int64_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (to_lower(c) >= 'a' && to_lower(c) <= 'f')
            digit = to_lower(c) - 'a' + 10;
        else
            return -1;
        if (value > length_limit) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Chunks mark the end of the body only when chunked is the outermost coding, the last one listed:
// "gzip, chunked" gives true, "chunked, gzip" false.
bool last_coding_is_chunked(std::string_view value) {
    const std::size_t comma = value.rfind(',');
    if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
    return equals_lower(trim_blanks(value), "chunked");
}

// Notes the connection tokens of a comma-separated list.
void read_connection_tokens(reply_framing &f, std::string_view value) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view token = trim_blanks(slice(value, 0, comma));
        if (equals_lower(token, "close")) f.says_close = true;
        if (equals_lower(token, "keep-alive")) f.says_keep_alive = true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

void read_header(reply_framing &f, std::string_view line) {
    header_field field;
    if (!split_header(line, field)) return;
    if (equals_lower(field.name, "connection") || equals_lower(field.name, "proxy-connection")) {
        read_connection_tokens(f, field.value);
    } else if (equals_lower(field.name, "content-length")) {
        // A cut line may have lost digits of the number, so it counts as no length. Repeated
        // headers with equal values are accepted; 5 then 6 sets unframed, which no later header
        // clears.
        const std::int64_t length = f.line_overflow ? -1 : parse_length(field.value);
        if (length < 0 || (f.content_length >= 0 && f.content_length != length)) f.unframed = true;
        f.content_length = length;
    } else if (equals_lower(field.name, "transfer-encoding")) {
        if (f.line_overflow || !last_coding_is_chunked(field.value)) f.unframed = true;
        f.chunked = true;
    }
}

void end_of_head(reply_framing &f) {
    if (is_interim_status(f.status)) {
        // An interim reply: the final one follows with a head of its own.
        const bool head_request = f.head_request;
        // Drops what the interim head set, such as a length or "close", so it cannot leak into the
        // final one; whether the request was HEAD must survive.
        f = framing_start(head_request);
        return;
    }
    // Without a body, or with one the head cannot bound, no framing to follow.
    const bool bodiless = f.head_request || f.status == 204 || f.status == 304;
    // After a 101 the connection speaks another protocol, so a length in that head bounds nothing.
    // Below, chunked is tested before the length, so a reply with both is framed by its chunks.
    const bool bounded = !f.unframed && f.status != 101 && (f.chunked || f.content_length >= 0);
    if (bodiless) {
        f.state = framing_state::complete;
    } else if (!bounded) {
        f.state = framing_state::until_close;
    } else if (f.chunked) {
        f.state = framing_state::chunk_size;
    } else {
        f.remaining = f.content_length;
        f.state = f.remaining == 0 ? framing_state::complete : framing_state::counted_body;
    }
}

// Reads the status code; a line that is no status line is no HTTP head.
bool read_status_line(reply_framing &f, std::string_view line) {
    f.status = status_line_code(line);
    f.http10 = slice(line, 0, 8) == "HTTP/1.0";
    return f.status >= 0;
}

// Acts on one complete line of the head or of the chunked framing.
void end_of_line(reply_framing &f) {
    std::string_view line(f.line.data(), f.line_length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (f.state) {
        case framing_state::status_line:
            f.state =
                read_status_line(f, line) ? framing_state::headers : framing_state::until_close;
            break;
        case framing_state::headers:
            if (line.empty())
                end_of_head(f);
            else
                read_header(f, line);
            break;
        case framing_state::chunk_size:
            // The size comes first: a line too long to keep whole still has
            // it when the extension began within the kept part.
            f.remaining = f.line_overflow && line.find(';') == std::string_view::npos
                              ? -1
                              : parse_chunk_size(line);
            if (f.remaining < 0)
                f.state = framing_state::until_close;
            else
                f.state = f.remaining == 0 ? framing_state::trailers : framing_state::chunk_data;
            break;
        case framing_state::chunk_data_end:
            // The line end after a chunk's data reads as an empty line; anything else there means
            // the data did not end where the size said.
            f.state = line.empty() ? framing_state::chunk_size : framing_state::until_close;
            break;
        case framing_state::trailers:
            if (line.empty()) f.state = framing_state::complete;
            break;
        default:
            break;
    }
    f.line_length = 0;
    f.line_overflow = false;
}

}  // namespace

reply_framing framing_start(bool head_request) {
    reply_framing framing;
    framing.head_request = head_request;
    return framing;
}

std::size_t framing_feed(reply_framing &f, std::span<const char> data) {
    std::size_t used = 0;
    while (used < data.size()) {
        switch (f.state) {
            case framing_state::until_close:
                return data.size();
            case framing_state::complete:
                // Reached when `data` holds more than this reply; the bytes not counted are left
                // for the caller.
                return used;
            case framing_state::counted_body:
            case framing_state::chunk_data: {
                // Takes a whole run at once: with 10 remaining and 4 bytes at hand, 4 are taken
                // and 6 are left for the next call.
                const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(
                    f.remaining, static_cast<std::int64_t>(data.size() - used)));
                used += take;
                f.remaining -= static_cast<std::int64_t>(take);
                if (f.remaining == 0) {
                    f.state = f.state == framing_state::counted_body
                                  ? framing_state::complete
                                  : framing_state::chunk_data_end;
                }
                break;
            }
            default: {
                // A line of the head or of the chunked framing, possibly split
                // across reads; only its first bytes are kept.
                const char *start = data.data() + used;
                const std::size_t left = data.size() - used;
                const void *found = std::memchr(start, '\n', left);
                const std::size_t piece =
                    found != nullptr
                        ? static_cast<std::size_t>(static_cast<const char *>(found) - start)
                        : left;
                // Once the buffer is full, room is 0 and the rest of the line is dropped while the
                // search for its LF goes on, so a line of any length passes through in fixed
                // memory.
                const std::size_t room = f.line.size() - f.line_length;
                const std::size_t kept = std::min(piece, room);
                std::memcpy(f.line.data() + f.line_length, start, kept);
                f.line_length += kept;
                if (kept < piece) f.line_overflow = true;
                // Without an LF the partial line stays in `f.line` for the next call to extend.
                if (found == nullptr) return data.size();
                used += piece + 1;
                end_of_line(f);
                break;
            }
        }
    }
    return used;
}

bool framing_keeps_connection(const reply_framing &f) {
    // A reply in until_close never reaches complete, and "close" wins when both tokens are named.
    if (f.state != framing_state::complete || f.says_close) return false;
    return !f.http10 || f.says_keep_alive;
}
