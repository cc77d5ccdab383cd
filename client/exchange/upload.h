// The upload file: opened once, sent as the body of every exchange.
#pragma once

#include <cstdint>
#include <span>

#include "connection.h"
#include "upload_problem.h"

/// The largest upload from a pipe, FIFO or device: an endless source
/// (/dev/zero) must not fill the disk.
inline constexpr std::int64_t default_spool_limit = std::int64_t{1} << 30;

/// An open upload. A regular file, or any other kind spooled into one at
/// start; or, when streamed, the source itself, read as it is sent.
struct upload_body {
    int fd = -1;
    std::int64_t size = 0;  // taken right after opening: what the head declares
    bool streamed = false;  // sent as read, chunked: no size, and only once
};

struct upload_outcome {
    upload_problem problem = upload_problem::none;
    int error = 0;  // the error number, for cannot_open and spool
};

/// Opens `path` into `body`. A pipe, FIFO or device is read whole into an
/// unnamed temporary file first, at most `spool_limit` bytes, through
/// `buffer`; or, with `may_stream`, is left to be read as it is sent.
upload_outcome open_upload(const char *path, std::int64_t spool_limit, std::span<char> buffer,
                           upload_body &body, bool may_stream = false);

/// Sends `body.size` bytes of the file from its first byte; 0 when they went
/// out, else the error number (EPIPE after a broken pipe, ENODATA when the
/// file now ends sooner). A file that grew is cut at its size. The kernel
/// sends the file where it can; over TLS it goes through `buffer`. A streamed
/// body goes chunked through `buffer`, read to its end.
int send_upload(connection &link, const upload_body &body, std::span<char> buffer);
