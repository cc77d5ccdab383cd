#include "request.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "head_lines.h"
#include "render.h"
#include "url_authority.h"

namespace {

// The head as it is built. Plain copies rather than formatting: a head is
// composed before every run's first exchange, and the formatter's code is
// a cold stretch of the C library to fault in and bind.
struct head_text {
    text_buffer &bytes;
    std::size_t length = 0;
    bool fits = true;

    // Appends the pieces when they fit with the terminator after them;
    // once one does not, nothing more is added.
    void add(std::initializer_list<std::string_view> pieces) {
        std::size_t total = 0;
        for (const std::string_view piece : pieces) total += piece.size();
        if (!fits || total >= bytes.size() - length) {
            fits = false;
            return;
        }
        for (const std::string_view piece : pieces) {
            // An empty piece may have no bytes at all to point at.
            if (piece.empty()) continue;
            std::memcpy(bytes.data() + length, piece.data(), piece.size());
            length += piece.size();
        }
        bytes[length] = '\0';
    }
};

// `value` in decimal, in `digits`.
template <typename number>
std::string_view decimal(std::array<char, 24> &digits, number value) {
    const auto [end, problem] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return {digits.data(), problem == std::errc() ? static_cast<std::size_t>(end - digits.data())
                                                  : std::size_t{0}};
}

}  // namespace

std::size_t compose_request(const request_settings &s, text_buffer &head) {
    head_text text{head};
    std::array<char, 24> digits{};
    text.add({s.method, " ", s.url, s.http11 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n"});
    if (s.host != nullptr) text.add({"Host: ", s.host, "\r\n"});
    // HTTP/1.1 asks for a Host line: the URL's authority, empty without one,
    // unless the user's lines give one (two would be refused).
    if (s.host == nullptr && s.http11 && !has_host_line(s.extra_headers))
        text.add({"Host: ", url_authority(s.url), "\r\n"});
    if (s.force_reload) text.add({"Pragma: no-cache\r\n"});
    if (s.content_length.has_value())
        text.add({"Content-length: ", decimal(digits, *s.content_length), "\r\n"});
    if (s.chunked_body) text.add({"Transfer-Encoding: chunked\r\n"});
    if (!s.omit_accept) text.add({"Accept: */*\r\n"});
    if (s.if_modified_since != 0) {
        text.add({"If-Modified-Since: ",
                  http_date_text(static_cast<std::time_t>(s.if_modified_since)), "\r\n"});
    }
    if (s.max_forwards > -1) text.add({"Max-Forwards: ", decimal(digits, s.max_forwards), "\r\n"});
    if (s.keep_alive == keep_alive_line::connection) text.add({"Connection: keep-alive\r\n"});
    if (s.keep_alive == keep_alive_line::proxy_connection)
        text.add({"Proxy-Connection: keep-alive\r\n"});
    if (s.only_if_cached) text.add({"Cache-Control: only-if-cached\r\n"});
    if (s.proxy_authorization != nullptr)
        text.add({"Proxy-Authorization: ", s.proxy_authorization, "\r\n"});
    text.add({s.extra_headers, "\r\n"});
    return text.fits ? text.length : 0;
}
