#include "status_list.h"

#include "text_slice.h"

namespace {

// Three digits from 100 to 999, or -1.
int status_code(std::string_view text) {
    if (text.size() != 3) return -1;
    int code = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        code = code * 10 + (c - '0');
    }
    return code >= lowest_listed_status ? code : -1;
}

status_list_problem read_item(std::string_view item, status_list &list) {
    if (item.empty()) return status_list_problem::empty_item;
    const std::size_t dash = item.find('-');
    const int first = status_code(slice(item, 0, dash));
    const int last = dash == std::string_view::npos ? first : status_code(slice(item, dash + 1));
    if (first < 0 || last < 0) return status_list_problem::not_a_status;
    if (first > last) return status_list_problem::span_reversed;
    for (int code = first; code <= last; ++code)
        list.allowed[static_cast<std::size_t>(code)] = true;
    return status_list_problem::none;
}

}  // namespace

status_list_reading read_status_list(std::string_view text) {
    status_list_reading reading;
    while (true) {
        const std::size_t comma = text.find(',');
        reading.problem = read_item(slice(text, 0, comma), reading.list);
        if (reading.problem != status_list_problem::none) {
            reading.list = {};
            return reading;
        }
        if (comma == std::string_view::npos) return reading;
        text.remove_prefix(comma + 1);
    }
}

bool status_allowed(const status_list &list, int status) {
    return status >= lowest_listed_status && status <= highest_listed_status &&
           list.allowed[static_cast<std::size_t>(status)];
}
