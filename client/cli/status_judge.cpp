#include "status_judge.h"

#include "status_list.h"
#include "text_slice.h"

bool judges_status(const client_options &options) {
    return options.fail_on_error || options.expect_status.has_value();
}

std::string_view status_line_text(std::string_view head, int status) {
    // Interim heads come first: the line with the final code, after "HTTP/x.y ".
    for (std::size_t at = 0; at < head.size();) {
        std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = slice(head, at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        if (!line.starts_with("HTTP/")) continue;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || line.size() < space + 4) continue;
        const std::string_view code = slice(line, space + 1, 3);
        int value = 0;
        bool digits = true;
        for (const char c : code) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (digits && value == status) return slice(line, space + 1);
    }
    return {};
}

void judge_status(const client_options &options, exchange_record &record) {
    if (record.failure != exchange_failure::none || record.status < 0) return;
    const bool refused =
        (options.fail_on_error && record.status >= 400) ||
        (options.expect_status && !status_allowed(*options.expect_status, record.status));
    if (!refused) return;
    record.failure = exchange_failure::http_status;
    const std::string_view line = status_line_text(record.head, record.status);
    if (!line.empty()) {
        record.detail.assign(line);
        return;
    }
    // The head was cut before its line could be kept again: the code alone.
    const char digits[3] = {static_cast<char>('0' + record.status / 100 % 10),
                            static_cast<char>('0' + record.status / 10 % 10),
                            static_cast<char>('0' + record.status % 10)};
    record.detail.assign({digits, 3});
}
