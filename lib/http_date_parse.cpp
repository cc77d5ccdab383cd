#include "http_date_parse.h"

#include <array>
#include <cstring>

#include "alloc.h"
#include "chars.h"
#include "render.h"

namespace {

constexpr int first_year = 1970;
constexpr int last_year = 9999;

std::tm rfc850_record;
std::tm rfc1123_record;
std::tm asctime_record;
std::array<char, 128> asctime_scratch;

// Points at the day field of the two comma layouts, or none without a comma.
// A one-digit day is read as a two-character field whose first character is
// not a digit.
const char *day_field(const char *text) {
    const char *s = std::strchr(text, ',');
    if (s == nullptr) return nullptr;
    ++s;
    while (*s == ' ') ++s;
    if (is_digit(s[0]) && !is_digit(s[1])) --s;
    return s;
}

bool in_range(const std::tm &t) {
    return t.tm_sec >= 0 && t.tm_sec <= 59 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_hour >= 0 &&
           t.tm_hour <= 23 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_mon >= 0 &&
           t.tm_mon <= 11 && t.tm_year >= first_year - 1900 && t.tm_year <= last_year - 1900;
}

// Decimal digits after leading blanks; stops at the first non-digit and
// saturates instead of overflowing (any such value is out of range anyway).
int decimal_field(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int value = 0;
    for (; is_digit(*p); ++p) {
        if (value < 100000) value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

}  // namespace

int two_digits(const char *p) {
    if (is_digit(p[0])) return (p[0] - '0') * 10 + (p[1] - '0');
    return p[1] - '0';
}

int month_index(const char *p) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    const char name[3] = {upper(p[0]), to_lower(p[1]), to_lower(p[2])};
    for (int i = 0; i < 12; ++i) {
        if (std::memcmp(name, month_names[i], 3) == 0) return i;
    }
    return 0;
}

std::tm *read_rfc850_layout(const char *text) {
    rfc850_record = std::tm{};
    const char *s = day_field(text);
    if (s == nullptr || std::strchr(s, '-') == nullptr || std::strlen(s) < 18) return nullptr;
    std::tm &t = rfc850_record;
    t.tm_mday = two_digits(s);
    t.tm_mon = month_index(s + 3);
    t.tm_year = two_digits(s + 7);
    if (t.tm_year <= 69) t.tm_year += 100;
    t.tm_hour = two_digits(s + 10);
    t.tm_min = two_digits(s + 13);
    t.tm_sec = two_digits(s + 16);
    return in_range(t) ? &t : nullptr;
}

std::tm *read_rfc1123_layout(const char *text) {
    rfc1123_record = std::tm{};
    const char *s = day_field(text);
    if (s == nullptr || std::strchr(s, '-') != nullptr || std::strlen(s) < 20) return nullptr;
    std::tm &t = rfc1123_record;
    t.tm_mday = two_digits(s);
    t.tm_mon = month_index(s + 3);
    t.tm_year = two_digits(s + 7) * 100 + two_digits(s + 9) - 1900;
    t.tm_hour = two_digits(s + 12);
    t.tm_min = two_digits(s + 15);
    t.tm_sec = two_digits(s + 18);
    return in_range(t) ? &t : nullptr;
}

std::tm *read_asctime_layout(const char *text) {
    asctime_record = std::tm{};
    while (*text == ' ') ++text;
    copy_bounded(asctime_scratch.data(), text, asctime_scratch.size());
    constexpr const char *blanks = " \t\r\n";
    char *state = nullptr;
    const char *weekday = strtok_r(asctime_scratch.data(), blanks, &state);
    const char *month = strtok_r(nullptr, blanks, &state);
    const char *day = strtok_r(nullptr, blanks, &state);
    const char *hour = strtok_r(nullptr, ":", &state);
    const char *minute = strtok_r(nullptr, ":", &state);
    const char *second = strtok_r(nullptr, blanks, &state);
    const char *year = strtok_r(nullptr, blanks, &state);
    if (weekday == nullptr || month == nullptr || day == nullptr || hour == nullptr ||
        minute == nullptr || second == nullptr || year == nullptr) {
        return nullptr;
    }
    // A month token shorter than three characters is padded rather than read
    // past its end.
    char month_name[3] = {};
    std::memcpy(month_name, month, strnlen(month, 3));
    std::tm &t = asctime_record;
    t.tm_mon = month_index(month_name);
    t.tm_mday = decimal_field(day);
    t.tm_hour = decimal_field(hour);
    t.tm_min = decimal_field(minute);
    t.tm_sec = decimal_field(second);
    t.tm_year = decimal_field(year) - 1900;
    return in_range(t) ? &t : nullptr;
}

std::time_t parse_http_date(const char *text) {
    if (text == nullptr) return -1;
    std::tm *t = read_rfc850_layout(text);
    if (t == nullptr) t = read_rfc1123_layout(text);
    if (t == nullptr) t = read_asctime_layout(text);
    if (t == nullptr) return -1;
    // Converted as UTC directly, so the result does not depend on the local
    // zone or on its daylight-saving changes; out-of-range days normalise
    // (31 February becomes 3 March).
    t->tm_isdst = 0;
    return timegm(t);
}
