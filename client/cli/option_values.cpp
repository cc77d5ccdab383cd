#include "option_values.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chars.h"
#include "text_slice.h"

namespace {

// Far beyond any value an option takes, and ten times it still fits.
constexpr long long magnitude_cap = 1'000'000'000'000LL;

// The digits at the start of `text` as a magnitude that stops growing past
// the cap; how many digits there were.
std::size_t read_digits(std::string_view text, long long &magnitude) {
    std::size_t count = 0;
    for (; count < text.size() && is_digit(text[count]); ++count)
        if (magnitude < magnitude_cap) magnitude = magnitude * 10 + (text[count] - '0');
    return count;
}

// White space and a sign at the start of `text`, taken off; whether the sign
// was a minus.
bool take_sign(std::string_view &text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (text.empty() || (text.front() != '-' && text.front() != '+')) return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}

// What a note shows of a value: an empty one as '' so it can be seen.
const char *shown(const char *value) { return *value == '\0' ? "''" : value; }

bool in_range(long long value, const integer_rule &rule, const given_option &given,
              usage_note &note) {
    if (value < rule.low) refuse_value(note, given, rule.below ? rule.below : rule.words);
    if (value > rule.high) refuse_value(note, given, rule.above ? rule.above : rule.words);
    return value >= rule.low && value <= rule.high;
}

}  // namespace

void note_usage(usage_note &note, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(note.text.data(), note.text.size(), format, arguments);
    va_end(arguments);
    note.length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), note.text.size() - 1);
    if (length >= 0 && static_cast<std::size_t>(length) >= note.text.size()) {
        constexpr std::string_view cut = "...\n";
        std::memcpy(note.text.data() + note.length - cut.size(), cut.data(), cut.size());
    }
}

void refuse_value(usage_note &note, const given_option &given, std::string_view rule) {
    // A value is cut to what a terminal line can show; the rule always shows.
    note_usage(note, "client: %.*s %.400s: %.*s\n", static_cast<int>(given.name.size()),
               given.name.data(), shown(given.value), static_cast<int>(rule.size()), rule.data());
}

integer_text read_integer_text(std::string_view text) {
    const bool negative = take_sign(text);
    long long magnitude = 0;
    const std::size_t digits = read_digits(text, magnitude);
    if (digits == 0) return {};
    const number_form form = digits == text.size() ? number_form::whole : number_form::trailing;
    return {form, negative ? -magnitude : magnitude};
}

seconds_text read_seconds_text(std::string_view text) {
    const bool negative = take_sign(text);
    long long whole = 0;
    const std::size_t whole_digits = read_digits(text, whole);
    std::string_view rest = slice(text, whole_digits);
    long long fraction = 0;
    std::size_t fraction_digits = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (fraction_digits < rest.size() && is_digit(rest[fraction_digits])) {
            if (fraction_digits < 6) fraction = fraction * 10 + (rest[fraction_digits] - '0');
            ++fraction_digits;
        }
        for (std::size_t place = fraction_digits; place < 6; ++place) fraction *= 10;
        rest.remove_prefix(fraction_digits);
    }
    if (whole_digits == 0 && fraction_digits == 0) return {};
    const std::int64_t microseconds = std::min(whole, magnitude_cap) * 1'000'000 + fraction;
    return {rest.empty() ? number_form::whole : number_form::trailing,
            negative ? -microseconds : microseconds};
}

bool read_integer(const given_option &given, const integer_rule &rule, long long &value,
                  usage_note &note) {
    const integer_text read = read_integer_text(given.value);
    if (read.form != number_form::whole || (rule.digits_only && !is_digit(*given.value))) {
        refuse_value(note, given, rule.words);
        return false;
    }
    if (!in_range(read.value, rule, given, note)) return false;
    value = read.value;
    return true;
}

bool read_seconds(const given_option &given, const seconds_rule &rule, std::int64_t &microseconds,
                  usage_note &note) {
    const seconds_text read = read_seconds_text(given.value);
    const char *refusal = nullptr;
    if (read.form != number_form::whole)
        refusal = rule.words;
    else if (read.microseconds < rule.low_us)
        refusal = rule.below ? rule.below : rule.words;
    else if (read.microseconds > rule.high_us)
        refusal = rule.above ? rule.above : rule.words;
    if (refusal != nullptr) {
        refuse_value(note, given, refusal);
        return false;
    }
    microseconds = read.microseconds;
    return true;
}

bool read_list(const given_option &given, std::string_view words, std::span<std::string_view> items,
               std::size_t &count, usage_note &note) {
    const std::string_view text(given.value);
    count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = slice(text, start, comma - start);
        if (item.empty() || count == items.size()) {
            refuse_value(note, given, words);
            return false;
        }
        items[count++] = item;
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

bool read_integer_list(const given_option &given, const integer_rule &rule,
                       std::span<long long> values, std::size_t &count, usage_note &note) {
    const std::string_view text(given.value);
    count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const integer_text item = read_integer_text(slice(text, start, comma - start));
        const bool fits = item.form == number_form::whole && item.value >= rule.low &&
                          item.value <= rule.high && count < values.size();
        if (!fits) {
            refuse_value(note, given, rule.words);
            return false;
        }
        values[count++] = item.value;
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}
