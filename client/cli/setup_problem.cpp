#include "setup_problem.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "messages.h"
#include "render.h"
#include "request.h"
#include "spool_limit.h"
#include "text_sink.h"
#include "text_slice.h"
#include "usage.h"

namespace {

// The longest message written: what one formatted report has always held.
constexpr std::size_t message_limit = 16383;

void append_number(text_sink &out, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto [end, problem] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    if (problem == std::errc()) out.append(digits.data(), end);
}

void append_value(text_sink &out, const setup_row &row, const setup_failure &failure) {
    switch (row.value) {
        case setup_value::nothing:
        case setup_value::usage:
            break;
        case setup_value::error_message:
            out += std::strerror(failure.error);
            break;
        case setup_value::error_text:
            errno = failure.error;
            out += errno_text();
            break;
        case setup_value::detail:
            out += failure.detail.text();
            break;
        case setup_value::spool_limit:
            append_number(out, upload_spool_limit);
            break;
        case setup_value::text_limit:
            append_number(out, static_cast<std::int64_t>(text_buffer_size - 1));
            break;
        case setup_value::text_size:
            append_number(out, static_cast<std::int64_t>(text_buffer_size));
            break;
    }
}

}  // namespace

void append_setup_message(text_sink &out, const setup_failure &failure) {
    const setup_row &row = setup_row_of(failure.kind);
    if (row.value == setup_value::usage) return;
    out += row.lead;
    out += row.words;
    if (row.names) out += failure.names;
    out += row.middle;
    append_value(out, row, failure);
    out += row.tail;
}

int tell_setup_failure(const setup_failure &failure) {
    const setup_row &row = setup_row_of(failure.kind);
    if (row.value == setup_value::usage) {
        report_usage(failure.names);
        return row.status;
    }
    std::array<char, message_limit + 1> space{};
    text_sink message{space};
    append_setup_message(message, failure);
    if (message.length > 0) write_report(slice(message.text(), 0, message_limit));
    return row.status;
}
