// The reply statuses a check expects (--expect-status): a comma-separated
// list of three-digit codes and inclusive spans of them, "200,304" or
// "200-299,304". Any other status fails the exchange.
#pragma once

#include <bitset>
#include <string_view>

/// The lowest and highest status a list may name.
inline constexpr int lowest_listed_status = 100;
inline constexpr int highest_listed_status = 999;

struct status_list {
    std::bitset<highest_listed_status + 1> allowed;  // by status code
};

enum class status_list_problem {
    none,
    empty_item,     // no text, or nothing between two commas or around one
    not_a_status,   // an item that is not three digits from 100 to 999 (or two joined by "-")
    span_reversed,  // a span whose first status is above its last
};

struct status_list_reading {
    status_list list;
    status_list_problem problem = status_list_problem::none;
};

/// The list `text` writes; a problem for anything else.
status_list_reading read_status_list(std::string_view text);

/// Whether `list` takes `status`; a status outside 100 to 999 (-1: none) never.
bool status_allowed(const status_list &list, int status);
