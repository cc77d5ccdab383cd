#include "key_colour.h"

#include <array>

#include "text_slice.h"

namespace {

struct key_span {
    std::size_t at = std::string_view::npos;  // npos: none
    std::size_t length = 0;
    std::string_view colour;
};

// The end of the line's text, before its line feed.
std::size_t text_end(std::string_view line) {
    return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

// "failed" after the line's start ("DATE [N]: "): the first "]: failed: ",
// since what follows is the failure's text.
key_span failed_word(std::string_view line) {
    constexpr std::string_view marker = "]: failed: ";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return {};
    return {at + 3, 6, colour_red};
}

// The status after the last "HTTP " of a -D line's end "HTTP S, cache X".
key_span status_word(std::string_view line, const exchange_record &record) {
    if (record.status < 400) return {};
    const std::size_t cache = line.rfind(", cache ");
    if (cache == std::string_view::npos) return {};
    const std::size_t http = line.rfind("HTTP ", cache);
    if (http == std::string_view::npos) return {};
    return {http + 5, cache - (http + 5), colour_red};
}

// The verdict at the end of a -D line.
key_span miss_word(std::string_view line, const exchange_record &record) {
    if (record.verdict != cache_verdict::miss) return {};
    constexpr std::string_view marker = ", cache miss";
    const std::size_t end = text_end(line);
    if (slice(line, 0, end).ends_with(marker)) return {end - 4, 4, colour_yellow};
    return {};
}

}  // namespace

bool colour_on(colour_when when, bool terminal, const char *no_color) {
    switch (when) {
        case colour_when::always:
            return true;
        case colour_when::never:
            return false;
        case colour_when::automatic:
            break;
    }
    return terminal && (no_color == nullptr || *no_color == '\0');
}

void colour_report_line(text_sink &out, std::string_view line, const exchange_record &record,
                        bool failure) {
    // In the order they appear on the line.
    const std::array<key_span, 2> spans =
        failure ? std::array<key_span, 2>{failed_word(line), key_span{}}
                : std::array<key_span, 2>{status_word(line, record), miss_word(line, record)};
    std::size_t copied = 0;
    for (const key_span &span : spans) {
        if (span.at == std::string_view::npos || span.at < copied) continue;
        out += slice(line, copied, span.at - copied);
        out += span.colour;
        out += slice(line, span.at, span.length);
        out += colour_reset;
        copied = span.at + span.length;
    }
    out += slice(line, copied);
}
