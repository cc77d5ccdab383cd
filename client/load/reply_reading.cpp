#include "reply_reading.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Whether the framing has gone past the head: its status and headers read.
bool past_head(const reply_framing &f) {
    return f.state != framing_state::status_line && f.state != framing_state::headers;
}

void keep(reply_reading &r, std::span<const char> bytes) {
    const std::size_t taken = std::min(bytes.size(), r.head.size() - r.kept);
    if (taken == 0) return;
    std::memcpy(r.head.data() + r.kept, bytes.data(), taken);
    r.kept += taken;
}

}  // namespace

void reading_start(reply_reading &r, bool head_request) {
    r.framing = framing_start(head_request);
    r.head_read = false;
    r.any_byte = false;
    r.kept = 0;
    r.facts = head_facts{};
}

std::size_t reading_feed(reply_reading &r, std::span<const char> data) {
    if (data.empty()) return 0;
    r.any_byte = true;
    const std::size_t used = framing_feed(r.framing, data);
    if (r.head_read) return used;
    const std::span<const char> taken = data.first(used);
    if (!past_head(r.framing)) {
        keep(r, taken);
        return used;
    }
    // A head that arrived whole is read where it is; the reader stops at
    // its empty line, so the body after it does no harm.
    if (r.kept == 0) {
        const std::size_t length = std::min(taken.size(), kept_head_room);
        r.facts = read_reply_head(std::string_view(taken.data(), length));
    } else {
        keep(r, taken);
        r.facts = read_reply_head(std::string_view(r.head.data(), r.kept));
    }
    r.head_read = true;
    return used;
}

bool reading_complete(const reply_reading &r) { return r.framing.state == framing_state::complete; }

bool reading_until_close(const reply_reading &r) {
    return r.framing.state == framing_state::until_close;
}

void reading_at_close(reply_reading &r) {
    if (r.head_read || !r.any_byte) return;
    r.facts = read_reply_head(std::string_view(r.head.data(), r.kept));
    r.head_read = true;
}
