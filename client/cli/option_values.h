// Reading an option's value whole, and the line a usage error prints: each
// reader takes all of the value or refuses it with a note that names the
// option as typed, the value and the rule ("client: -p 70000: a port is 1 to
// 65535"). New options read their numbers, times and lists through these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "option_table.h"

/// The line a usage error prints before the usage text, with its line feed;
/// empty when the usage text was asked for (-?).
struct usage_note {
    std::array<char, 1024> text{};
    std::size_t length = 0;

    std::string_view line() const { return {text.data(), length}; }
};

/// Sets the note to the formatted line; one too long is cut and ends "...".
void note_usage(usage_note &note, const char *format, ...) __attribute__((format(printf, 2, 3)));

/// An option as the command line gave it: its row, its name as typed ("-p"
/// or "--port") and its value (nullptr for an option that takes none).
struct given_option {
    const option_row *row = nullptr;
    std::string_view name;
    const char *value = nullptr;
};

/// Notes "client: NAME VALUE: RULE" for a value the option refuses.
void refuse_value(usage_note &note, const given_option &given, std::string_view rule);

/// How much of a text is a number: all of it, none (no digit at all), or a
/// number followed by something else ("4312x", "1,5").
enum class number_form { whole, none, trailing };

/// A decimal integer: white space, an optional sign, digits. Its magnitude
/// stops growing far beyond the range of int, so nothing overflows.
struct integer_text {
    number_form form = number_form::none;
    long long value = 0;
};
integer_text read_integer_text(std::string_view text);

/// Decimal seconds as microseconds: white space, an optional sign, digits
/// with a point and decimals or either alone ("2", "0.25", ".5", "+.5", "1.").
/// Decimals past the sixth are read and dropped; the value saturates far
/// beyond any time the tool waits.
struct seconds_text {
    number_form form = number_form::none;
    std::int64_t microseconds = 0;
};
seconds_text read_seconds_text(std::string_view text);

/// The values an integer option takes and what its note says of the others.
struct integer_rule {
    long long low;
    long long high;
    const char *words;            // the rule: "a port is 1 to 65535"
    const char *below = nullptr;  // said instead of a value under `low`, when set
    const char *above = nullptr;  // said instead of a value over `high`, when set
    bool digits_only = false;     // no white space or sign before the digits
};

/// The option's value whole as an integer in the rule's range; false, with
/// the note, for anything else.
bool read_integer(const given_option &given, const integer_rule &rule, long long &value,
                  usage_note &note);

/// The values a time option takes, in microseconds.
struct seconds_rule {
    std::int64_t low_us;
    std::int64_t high_us;
    const char *words;  // the rule: "the interval is a number of seconds"
    const char *below = nullptr;
    const char *above = nullptr;
};

/// The option's value whole as decimal seconds (six decimals kept) in the
/// rule's range, in microseconds; false, with the note, for anything else.
bool read_seconds(const given_option &given, const seconds_rule &rule, std::int64_t &microseconds,
                  usage_note &note);

/// The option's value as a comma-separated list of non-empty items, at most
/// `items.size()`, into `items` and `count`; false, with the note saying
/// `words`, for an empty item or too many.
bool read_list(const given_option &given, std::string_view words, std::span<std::string_view> items,
               std::size_t &count, usage_note &note);

/// A comma-separated list of integers, each whole and in the rule's range,
/// at most `values.size()`; false, with the note saying the rule's words.
bool read_integer_list(const given_option &given, const integer_rule &rule,
                       std::span<long long> values, std::size_t &count, usage_note &note);
