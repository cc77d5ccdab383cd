#include "head_lines.h"

#include "chars.h"
#include "text_slice.h"

int status_line_code(std::string_view text) {
    constexpr std::size_t code_end = 12;  // "HTTP/1.1 200"
    if (text.size() < code_end || slice(text, 0, 5) != "HTTP/" || !is_digit(text[5]) ||
        text[6] != '.' || !is_digit(text[7]) || text[8] != ' ') {
        return -1;
    }
    int code = 0;
    for (std::size_t i = 9; i < code_end; ++i) {
        if (!is_digit(text[i])) return -1;
        code = code * 10 + (text[i] - '0');
    }
    // The code must end here: "HTTP/1.1 2000" is refused because its 13th character is '0', while
    // text cut right after "200" passes.
    if (text.size() > code_end && text[code_end] != ' ' && text[code_end] != '\r' &&
        text[code_end] != '\n') {
        return -1;
    }
    return code >= 100 && code <= 599 ? code : -1;
}

bool next_line(std::string_view &rest, std::string_view &line) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    line = slice(rest, 0, lf);
    rest.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool split_header(std::string_view line, header_field &field) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    field.name = slice(line, 0, colon);
    field.value = trim_blanks(slice(line, colon + 1));
    return true;
}

std::string_view status_line_reason(std::string_view line) {
    constexpr std::size_t reason_start = 13;  // after "HTTP/1.1 200 "
    std::string_view reason = slice(line, reason_start);
    const std::size_t end = reason.find_first_of("\r\n");
    return slice(reason, 0, end);
}

bool next_header(std::string_view &rest, header_field &field) {
    std::string_view line;
    while (next_line(rest, line) && !line.empty()) {
        if (split_header(line, field)) return true;
    }
    return false;
}

final_head find_final_head(std::string_view kept) {
    final_head head;
    std::string_view rest = kept;
    std::string_view line;
    for (;;) {
        const int status = status_line_code(rest);
        if (status < 0) return head;
        if (!is_interim_status(status)) {
            head.status = status;
            head.status_line = slice(rest, 0, rest.find('\n'));
            if (!head.status_line.empty() && head.status_line.back() == '\r')
                head.status_line.remove_suffix(1);
            if (next_line(rest, line)) head.after_status = rest;
            return head;
        }
        // Skips the interim head through its empty line, so the next pass starts at a new status
        // line. If the bytes end first, status stays -1.
        do {
            if (!next_line(rest, line)) return head;
        } while (!line.empty());
    }
}

bool has_host_line(std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = slice(lines, 0, end);
        if (line.size() >= 5 && equals_lower(slice(line, 0, 5), "host:")) return true;
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
    return false;
}
