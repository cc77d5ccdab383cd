// An upload whose length is not known before it is read (a pipe, a device),
// sent as it is read in HTTP/1.1's chunked coding: no spool, no wait for
// its end before the head goes out. It can be sent once.
#pragma once

#include <span>

#include "connection.h"

/// Room before and after a chunk's data in the buffer: its size line
/// ("3ffee\r\n", at most 16 hex digits) and the CRLF after it.
inline constexpr std::size_t chunk_line_room = 18;
inline constexpr std::size_t chunk_end_room = 2;

/// Reads `source` to its end and sends it in chunks, each one read() into
/// `buffer` between the room for its size line and its CRLF and sent with
/// one write, then the last-chunk "0\r\n\r\n". 0 when all went out, else the
/// error number of the read or write that failed.
int send_chunked(connection &link, int source, std::span<char> buffer);
