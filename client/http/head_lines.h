// The lines of an HTTP/1.x reply head, read one way for every reader of
// heads (the keep-alive framing, the reply facts, the tunnel's reply).
//
// A status line is "HTTP/" DIGIT "." DIGIT SP 3DIGIT, the code followed by
// SP, CR, LF or the end of the bytes at hand, with the code in 100..599;
// anything else is no status line. A 1xx code other than 101 is an interim
// head, after which the final head follows. Lines end with LF, a CR before
// it dropped. A header line is name ":" value, the colon right after the
// name; its value is trimmed of SP and HTAB.
#pragma once

#include <string_view>

/// The status code of the status line that opens `text`, or -1 when `text`
/// does not open with one.
int status_line_code(std::string_view text);

/// Whether `status` is that of an interim head (1xx other than 101).
constexpr bool is_interim_status(int status) {
    return status >= 100 && status < 200 && status != 101;
}

/// Takes the next complete line off `rest` (without its LF and a CR before
/// it); false when no complete line is left.
bool next_line(std::string_view &rest, std::string_view &line);

/// `text` without the SP and HTAB at its ends.
std::string_view trim_blanks(std::string_view text);

struct header_field {
    std::string_view name;
    std::string_view value;  // trimmed
};

/// Splits a header line at its first colon; false when it has none.
bool split_header(std::string_view line, header_field &field);

/// Takes the next header off `rest`, a head's lines after its status line:
/// false at the empty line that ends them or when no complete line is left.
/// Lines without a colon are passed over.
bool next_header(std::string_view &rest, header_field &field);

/// The final head among the first bytes of a reply: after any interim heads,
/// the status line (its code, -1 when none is well-formed; its text without
/// the line end, perhaps cut) and the bytes after that line, its header lines
/// first. The bytes after are empty when the status line is not complete.
struct final_head {
    int status = -1;
    std::string_view status_line;
    std::string_view after_status;
};

/// Finds the final head of the reply whose first bytes are `kept`.
final_head find_final_head(std::string_view kept);

/// The reason phrase of a status line (the text after the code and its space,
/// up to the line's end), or empty.
std::string_view status_line_reason(std::string_view line);

/// Whether `lines` (header lines, each ending with CR LF) has a Host line,
/// the name in any case.
bool has_host_line(std::string_view lines);
