#include "cache_list.h"

#include <algorithm>

#include "text_slice.h"

namespace {

// A port: one to five digits and nothing else, from 1 to 65535; 0 when not.
int port_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : 0;
}

// One entry; false when it is bad.
bool read_entry(std::string_view text, cache_entry &entry) {
    if (text.empty()) return false;
    entry = {};
    std::string_view port_text;
    bool has_port = false;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        entry.host = slice(text, 0, close + 1);
        const std::string_view rest = slice(text, close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port_text = slice(rest, 1);
            has_port = true;
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        if (colon == 0) return false;
        entry.host = slice(text, 0, colon);
        port_text = slice(text, colon + 1);
        has_port = true;
    } else {
        // A name, an IPv4 address, or a bare IPv6 address: with two colons or
        // more its last group is no port.
        entry.host = text;
    }
    if (!has_port) return true;
    entry.port = port_of(port_text);
    return entry.port != 0;
}

}  // namespace

bool read_cache_list(std::string_view text, cache_list &list) {
    list.count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (list.count == list.entries.size()) return false;
        if (!read_entry(slice(text, start, comma - start), list.entries[list.count])) return false;
        ++list.count;
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}
