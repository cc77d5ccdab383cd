/*
 * Splits a report at its line feeds and puts the prefix before each piece.
 */
#include "target_lines.h"

#include "text_slice.h"

void append_target_lines(text_sink &out, std::string_view lines, std::string_view target) {
    if (target.empty()) {
        out += lines;
        return;
    }
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        // At least 1 either way, so each pass shortens `lines`.
        const std::size_t length = end == std::string_view::npos ? lines.size() : end + 1;
        out += target;
        out += ": ";
        out += slice(lines, 0, length);
        lines.remove_prefix(length);
    }
}
