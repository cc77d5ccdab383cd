/*
 * Finds where an HTTP/1 reply ends while its bytes stream through, without storing the body.
 * framing_start gives a fresh state and framing_feed then takes the bytes in order, in pieces of
 * whatever size: body bytes are only counted, while lines are gathered in f.line and given to
 * end_of_line, which moves the state on. read_header collects what the headers say and end_of_head
 * weighs it at the empty line. Framing that cannot be followed falls back to until_close, where
 * everything up to the end of the connection belongs to the reply.
 */
#include "reply_framing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The largest value that can still take one more digit: 2^63 - 1 divided by 16 gives 2^59 - 1, and
// (2^59 - 1) * 16 + 15 is exactly 2^63 - 1. Both parsers test against it before multiplying, so
// neither overflows.
constexpr std::int64_t length_limit = std::numeric_limits<std::int64_t>::max() / 16;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool starts_with_name(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(line[i]) != name[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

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
    // Without a ";" find returns npos and substr keeps the whole line. "1A;x=1" becomes "1A", read
    // as 1 * 16 + 10 = 26.
    text = trim(text.substr(0, text.find(';')));
    if (text.empty()) return -1;
    std::int64_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (lower(c) >= 'a' && lower(c) <= 'f')
            digit = lower(c) - 'a' + 10;
        else
            return -1;
        if (value > length_limit) return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool last_coding_is_chunked(std::string_view value) {
    // Only the last coding delimits the body: "gzip, chunked" passes, "chunked, gzip" does not.
    const std::size_t comma = value.rfind(',');
    if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
    value = trim(value);
    if (value.size() != 7) return false;
    for (std::size_t i = 0; i < 7; ++i) {
        if (lower(value[i]) != "chunked"[i]) return false;
    }
    return true;
}

void read_header(reply_framing &f, std::string_view line) {
    if (starts_with_name(line, "content-length")) {
        // sizeof counts the literal's terminating NUL, which here stands in for the colon: 14 + 1
        // = 15, the index just past it. An overlong line has lost its tail, so its number cannot
        // be relied on and counts as invalid.
        const std::int64_t length =
            f.line_overflow ? -1 : parse_length(trim(line.substr(sizeof "content-length")));
        // Repeated equal lengths are accepted. A differing or invalid one sets unframed, which
        // stays set for this head even if a later length is valid.
        if (length < 0 || (f.content_length >= 0 && f.content_length != length)) f.unframed = true;
        f.content_length = length;
    } else if (starts_with_name(line, "transfer-encoding")) {
        if (f.line_overflow || !last_coding_is_chunked(line.substr(sizeof "transfer-encoding"))) {
            f.unframed = true;
        }
        f.chunked = true;
    }
}

void end_of_head(reply_framing &f) {
    if (f.status >= 100 && f.status < 200 && f.status != 101) {
        // An interim reply: the final one follows with a head of its own.
        const bool head_request = f.head_request;
        // Drops all that the interim head left behind, such as a content length, but carries over
        // head_request, which comes from the caller and not from the reply.
        f = framing_start(head_request);
        return;
    }
    // The order of the cases matters: replies without a body, whatever their headers say, come
    // first, then doubtful framing, then chunked, which takes precedence over a Content-Length.
    if (f.head_request || f.status == 204 || f.status == 304) {
        f.state = framing_state::complete;
    } else if (f.unframed || f.status == 101) {
        f.state = framing_state::until_close;
    } else if (f.chunked) {
        f.state = framing_state::chunk_size;
    } else if (f.content_length >= 0) {
        f.remaining = f.content_length;
        f.state = f.remaining == 0 ? framing_state::complete : framing_state::counted_body;
    } else {
        f.state = framing_state::until_close;
    }
}

// Reads the status code of "HTTP/x.y NNN ..."; anything else is no HTTP head.
bool read_status_line(reply_framing &f, std::string_view line) {
    if (line.substr(0, 5) != "HTTP/") return false;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return false;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        status = status * 10 + (line[i] - '0');
    }
    f.status = status;
    return true;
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
            // Only the line break that closes a chunk's data may stand here; other text means the
            // chunk sizes can no longer be followed.
            f.state = line.empty() ? framing_state::chunk_size : framing_state::until_close;
            break;
        case framing_state::trailers:
            if (line.empty()) f.state = framing_state::complete;
            break;
        default:
            break;
    }
    // Reset only after the switch, because line is a view into f.line and is read there.
    f.line_length = 0;
    f.line_overflow = false;
}

}  // namespace

reply_framing framing_start(bool head_request) {
    reply_framing framing;
    framing.head_request = head_request;
    return framing;
}

// Returns how many bytes of data belong to the reply, fewer than given only when the reply
// completes first; copy_framed then leaves the rest unprinted. For a body of
// "5\r\nhello\r\n0\r\n\r\n" the states run chunk_size, chunk_data, chunk_data_end, chunk_size,
// trailers, complete.
std::size_t framing_feed(reply_framing &f, std::span<const char> data) {
    std::size_t used = 0;
    while (used < data.size()) {
        switch (f.state) {
            case framing_state::until_close:
                return data.size();
            case framing_state::complete:
                return used;
            case framing_state::counted_body:
            case framing_state::chunk_data: {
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
                const std::size_t room = f.line.size() - f.line_length;
                const std::size_t kept = std::min(piece, room);
                std::memcpy(f.line.data() + f.line_length, start, kept);
                f.line_length += kept;
                if (kept < piece) f.line_overflow = true;
                // No line end yet: the partial line stays in f.line and the next call continues
                // it.
                if (found == nullptr) return data.size();
                used += piece + 1;
                end_of_line(f);
                break;
            }
        }
    }
    return used;
}
