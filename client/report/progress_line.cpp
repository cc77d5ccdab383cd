#include "progress_line.h"

#include <array>
#include <string_view>

#include "decimal_text.h"

namespace {

constexpr std::string_view clear_to_end = "\x1b[K";

// Bytes a second over the elapsed time; 0 before any time has passed.
std::int64_t rate_of(const progress_view &view) {
    if (view.elapsed_us <= 0) return 0;
    return static_cast<std::int64_t>(static_cast<double>(view.bytes) * 1e6 /
                                     static_cast<double>(view.elapsed_us));
}

// The share known to be done, in whole percent, rounded down so that 100%
// means all of it; -1 when the length is unknown or already passed.
int share_of(const progress_view &view) {
    if (view.expected <= 0 || view.bytes > view.expected) return -1;
    return static_cast<int>(static_cast<double>(view.bytes) * 100 /
                            static_cast<double>(view.expected));
}

}  // namespace

bool progress_on(progress_when when, bool series, bool error_terminal, bool output_terminal) {
    switch (when) {
        case progress_when::always:
            return true;
        case progress_when::never:
            return false;
        case progress_when::automatic:
            break;
    }
    return !series && error_terminal && !output_terminal;
}

void append_byte_size(text_sink &out, std::int64_t bytes) {
    if (bytes < 1024) {
        append_integer(out, bytes);
        out += " B";
        return;
    }
    constexpr std::array<std::string_view, 6> units = {" KiB", " MiB", " GiB",
                                                       " TiB", " PiB", " EiB"};
    const auto count = static_cast<std::uint64_t>(bytes);
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    // The largest unit under which the value, rounded to a tenth, is below 1024.
    for (;;) {
        const std::uint64_t whole = count / scale;
        const std::uint64_t tenths = (count % scale * 10 + scale / 2) / scale;
        const std::uint64_t value = whole * 10 + tenths;
        if (value < 10240 || unit + 1 == units.size()) {
            append_fixed(out, static_cast<std::int64_t>(value), 1);
            out += units[unit];
            return;
        }
        ++unit;
        scale *= 1024;
    }
}

void append_clock(text_sink &out, std::int64_t seconds) {
    const auto two_digits = [&out](std::int64_t value) {
        if (value < 10) out += '0';
        append_integer(out, value);
    };
    if (seconds < 0) seconds = 0;
    if (seconds >= 3600) {
        append_integer(out, seconds / 3600);
        out += ':';
        two_digits(seconds / 60 % 60);
    } else {
        append_integer(out, seconds / 60);
    }
    out += ':';
    two_digits(seconds % 60);
}

void format_progress_line(text_sink &out, const progress_view &view) {
    const std::int64_t rate = rate_of(view);
    const int share = share_of(view);
    out += '\r';
    append_byte_size(out, view.bytes);
    if (share >= 0) {
        out += " of ";
        append_byte_size(out, view.expected);
        out += " (";
        append_integer(out, share);
        out += "%)";
    }
    out += ", ";
    append_byte_size(out, rate);
    out += "/s, ";
    append_clock(out, view.elapsed_us / 1'000'000);
    if (share >= 0 && rate > 0) {
        out += ", ";
        // Rounded up: a part of a second still to go is shown as one.
        append_clock(out, (view.expected - view.bytes + rate - 1) / rate);
        out += " left";
    }
    out += clear_to_end;
}

void format_progress_summary(text_sink &out, const progress_view &view) {
    out += '\r';
    out += clear_to_end;
    out += "client: ";
    append_integer(out, view.bytes);
    out += view.bytes == 1 ? " byte in " : " bytes in ";
    // Tenths of a second, rounded to the nearest.
    append_fixed(out, (view.elapsed_us + 50'000) / 100'000, 1);
    out += " s (";
    append_byte_size(out, rate_of(view));
    out += "/s)\n";
}
