// HTTP date parsing: the RFC 1123, RFC 850 and asctime layouts to epoch
// seconds, the reverse of http_date_text.
#pragma once

#include <ctime>

/// Epoch seconds of an HTTP date read as UTC, or -1 when `text` is none or
/// matches no layout. Weekday names and the zone name are not checked; years
/// run from 1970 to 9999.
std::time_t parse_http_date(const char *text);

/// The fields of "Sunday, 06-Nov-94 08:49:37 GMT" (00-69 are 2000-2069), or
/// none. The record is static and overwritten by the next call.
std::tm *read_rfc850_layout(const char *text);

/// The fields of "Sun, 06 Nov 1994 08:49:37 GMT", or none. The record is
/// static and overwritten by the next call.
std::tm *read_rfc1123_layout(const char *text);

/// The fields of "Sun Nov  6 08:49:37 1994", or none. The record is static
/// and overwritten by the next call.
std::tm *read_asctime_layout(const char *text);

/// 0 to 11 for a month abbreviation in any case, 0 when it matches none.
/// Reads exactly three characters.
int month_index(const char *p);

/// The two-character number at `p`; when the first character is not a digit
/// only the second counts. The second is not checked.
int two_digits(const char *p);
