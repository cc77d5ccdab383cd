#include "threshold_range.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text_slice.h"

namespace {

// A decimal: an optional minus, digits, and optionally a point and digits.
bool is_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    const auto digits = [&] {
        const std::size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > first;
    };
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

bool read_number(std::string_view text, double &value) {
    if (!is_decimal(text)) return false;
    // The C library's reading, not from_chars: the floating one pulls the
    // C++ runtime's exceptions and strings into the tool. The text is a plain
    // decimal, so the locale (never set) cannot change it.
    std::array<char, 64> copy{};
    if (text.size() >= copy.size()) return false;
    std::memcpy(copy.data(), text.data(), text.size());
    char *end = nullptr;
    value = std::strtod(copy.data(), &end);
    return end == copy.data() + text.size() && std::isfinite(value);
}

}  // namespace

range_reading read_threshold_range(std::string_view text) {
    range_reading reading;
    threshold_range &range = reading.range;
    if (!text.empty() && text.front() == '@') {
        range.inside = true;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        reading.problem = range_problem::empty;
        return reading;
    }
    const std::size_t colon = text.find(':');
    std::string_view end_text = text;
    if (colon != std::string_view::npos) {
        const std::string_view start_text = slice(text, 0, colon);
        end_text = slice(text, colon + 1);
        if (start_text == "~")
            range.start_unbounded = true;
        else if (!read_number(start_text, range.start))
            reading.problem = range_problem::not_a_number;
        if (end_text.empty()) range.end_unbounded = true;
    }
    if (!range.end_unbounded && !read_number(end_text, range.end))
        reading.problem = range_problem::not_a_number;
    if (reading.problem == range_problem::none && !range.start_unbounded && !range.end_unbounded &&
        range.start > range.end)
        reading.problem = range_problem::start_above_end;
    return reading;
}

bool range_alerts(const threshold_range &range, double value) {
    const bool within = (range.start_unbounded || value >= range.start) &&
                        (range.end_unbounded || value <= range.end);
    return range.inside ? within : !within;
}

void append_range_number(text_sink &out, double value) {
    // The fewest decimals that read back as the same value, in fixed form:
    // a value read from a plain decimal has at most 17 significant digits,
    // and 324 zeros after the point fit this room.
    std::array<char, 400> digits{};
    for (int decimals = 0; decimals <= 340; ++decimals) {
        const int length = std::snprintf(digits.data(), digits.size(), "%.*f", decimals, value);
        if (length <= 0 || static_cast<std::size_t>(length) >= digits.size()) return;
        if (std::strtod(digits.data(), nullptr) == value) {
            out.append(digits.data(), static_cast<std::size_t>(length));
            return;
        }
    }
}

void append_range(text_sink &out, const threshold_range &range) {
    if (range.inside) out += '@';
    if (range.start_unbounded) {
        out += "~:";
    } else if (range.start != 0 || range.end_unbounded) {
        append_range_number(out, range.start);
        out += ':';
    }
    if (!range.end_unbounded) append_range_number(out, range.end);
}
