#include "failure_text.h"

#include <cstring>

#include "decimal_text.h"

void append_failure_text(text_sink &out, const exchange_record &record) {
    const failure_row &row = failure_row_of(record.failure);
    const std::size_t start = out.length;
    out += row.words;
    if (row.names == failure_names::cache) out += record.cache;
    if (row.names == failure_names::origin) out += record.origin;
    if (row.error_follows) {
        if (out.length > start) out += ": ";
        out += std::strerror(record.error);
    }
    if (row.seconds_follow) {
        append_integer(out, record.waited_s);
        out += " s";
    }
    out += row.tail;
    if (row.detail_follows) out += record.detail.text();
}

void append_failure_message(text_sink &out, const exchange_record &record) {
    out += failure_row_of(record.failure).marked_error ? "client: ERROR: " : "client: ";
    append_failure_text(out, record);
    out += '\n';
}
