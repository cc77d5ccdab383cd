/*
 * Builds the request head as a chain of formatted appends into one fixed buffer. The running
 * length is both the place where the next line starts and, at the end, the result. The first line
 * that does not fit clears a flag that skips every later append, so a cut head is reported as 0.
 */
#include "request.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render.h"

namespace {

// Appends formatted text; false once the head no longer fits.
__attribute__((format(printf, 3, 4))) bool append(text_buffer &head, std::size_t &length,
                                                  const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int added = std::vsnprintf(head.data() + length, head.size() - length, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length it wanted, without the terminator, so an equal count already
    // means a lost character: the 13 characters of the Accept line need 14 bytes of room. On
    // failure `length` stays put, though cut text may remain after it.
    if (added < 0 || static_cast<std::size_t>(added) >= head.size() - length) return false;
    length += static_cast<std::size_t>(added);
    return true;
}

}  // namespace

std::size_t compose_request(const request_settings &s, text_buffer &head) {
    std::size_t length = 0;
    bool fits = append(head, length, "%s %s HTTP/1.0\r\n", s.method, s.url);
    if (fits && s.host != nullptr) fits = append(head, length, "Host: %s\r\n", s.host);
    if (fits && s.force_reload) fits = append(head, length, "Pragma: no-cache\r\n");
    // Presence decides, not the value: an empty upload still declares a length of 0.
    if (fits && s.content_length.has_value()) {
        fits = append(head, length, "Content-length: %lld\r\n",
                      static_cast<long long>(*s.content_length));
    }
    if (fits && !s.omit_accept) fits = append(head, length, "Accept: */*\r\n");
    if (fits && s.if_modified_since != 0) {
        fits = append(head, length, "If-Modified-Since: %s\r\n",
                      http_date_text(static_cast<std::time_t>(s.if_modified_since)));
    }
    if (fits && s.max_forwards > -1)
        fits = append(head, length, "Max-Forwards: %d\r\n", s.max_forwards);
    if (fits && s.keep_alive == keep_alive_line::connection)
        fits = append(head, length, "Connection: keep-alive\r\n");
    if (fits && s.keep_alive == keep_alive_line::proxy_connection)
        fits = append(head, length, "Proxy-Connection: keep-alive\r\n");
    if (fits && s.only_if_cached) fits = append(head, length, "Cache-Control: only-if-cached\r\n");
    // The CRLF added here is the empty line that ends the head, so the extra headers must bring
    // their own line ends.
    if (fits) fits = append(head, length, "%s\r\n", s.extra_headers);
    return fits ? length : 0;
}
