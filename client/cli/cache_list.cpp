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

// One entry; its fault, none when it is good.
list_fault read_entry(std::string_view text, cache_entry &entry, std::string_view &port_text) {
    if (text.empty()) return list_fault::empty_entry;
    entry = {};
    bool has_port = false;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return list_fault::unclosed_bracket;
        if (close == 1) return list_fault::empty_brackets;
        entry.host = slice(text, 0, close + 1);
        const std::string_view rest = slice(text, close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return list_fault::after_bracket;
            port_text = slice(rest, 1);
            has_port = true;
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        if (colon == 0) return list_fault::no_host;
        entry.host = slice(text, 0, colon);
        port_text = slice(text, colon + 1);
        has_port = true;
    } else {
        // A name, an IPv4 address, or a bare IPv6 address: with two colons or
        // more its last group is no port.
        entry.host = text;
    }
    if (!has_port) return list_fault::none;
    if (port_text.empty()) return list_fault::no_port;
    entry.port = port_of(port_text);
    return entry.port != 0 ? list_fault::none : list_fault::bad_port;
}

// The first host of a list that is longer than the run's copies of it.
std::size_t first_long_host(const cache_list &list) {
    if (is_plain_host(list)) return 0;
    for (std::size_t i = 0; i < list.count; ++i)
        if (list.entries[i].host.size() > max_listed_host) return i + 1;
    return 0;
}

static_assert(max_caches == 32 && max_listed_host == 255, "the fault words name the limits");

}  // namespace

bool read_cache_list(std::string_view text, cache_list &list, list_problem &problem) {
    list.count = 0;
    problem = {};
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (list.count == list.entries.size()) {
            problem = {list_fault::too_many, list.count + 1, {}};
            return false;
        }
        std::string_view port;
        const list_fault fault =
            read_entry(slice(text, start, comma - start), list.entries[list.count], port);
        if (fault != list_fault::none) {
            problem = {fault, list.count + 1, port};
            return false;
        }
        ++list.count;
        if (comma == text.size()) break;
        start = comma + 1;
    }
    if (const std::size_t entry = first_long_host(list); entry != 0) {
        problem = {list_fault::host_too_long, entry, {}};
        return false;
    }
    return true;
}

bool read_cache_list(std::string_view text, cache_list &list) {
    list_problem problem;
    return read_cache_list(text, list, problem);
}

std::string_view list_fault_words(list_fault fault) {
    switch (fault) {
        case list_fault::none:
            break;
        case list_fault::empty_entry:
            return "empty";
        case list_fault::empty_brackets:
            return "empty brackets";
        case list_fault::unclosed_bracket:
            return "no closing bracket";
        case list_fault::after_bracket:
            return "only :PORT may follow the bracket";
        case list_fault::no_host:
            return "no host before the colon";
        case list_fault::no_port:
            return "no port after the colon";
        case list_fault::bad_port:
            return "port";
        case list_fault::too_many:
            return "more than 32 caches";
        case list_fault::host_too_long:
            return "a host of more than 255 characters";
    }
    return {};
}
