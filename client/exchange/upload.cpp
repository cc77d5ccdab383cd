#include "upload.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "broken_pipe.h"
#include "interrupt.h"
#include "time_limit.h"
#include "upload_chunked.h"
#include "upload_spool.h"
#include "write_all.h"

namespace {

// Bytes per sendfile call: large enough to cost nothing, small enough that
// the time limit bounds each wait for the peer.
constexpr std::int64_t sendfile_chunk = 1 << 20;

std::size_t next_piece(std::int64_t remaining, std::int64_t chunk) {
    return static_cast<std::size_t>(std::min(remaining, chunk));
}

int copy_through_buffer(connection &link, const upload_body &body, std::int64_t remaining,
                        std::span<char> buffer) {
    while (remaining > 0) {
        const ssize_t count = read(body.fd, buffer.data(),
                                   next_piece(remaining, static_cast<std::int64_t>(buffer.size())));
        if (count < 0) return errno;
        if (count == 0) return ENODATA;  // the file shrank since its size was taken
        const int error = connection_write_all(link, buffer.first(static_cast<std::size_t>(count)));
        if (error != 0) return error;
        remaining -= count;
        if (remaining > 0 && (stop_requested || transfer_timed_out)) return EINTR;
    }
    return 0;
}

}  // namespace

upload_outcome open_upload(const char *path, std::int64_t spool_limit, std::span<char> buffer,
                           upload_body &body, bool may_stream) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {upload_problem::cannot_open, errno};
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    // A directory opens for reading but has no bytes to send.
    if (known && S_ISDIR(status.st_mode)) {
        close(fd);
        return {upload_problem::cannot_open, EISDIR};
    }
    if (known && S_ISREG(status.st_mode)) {
        body = {fd, status.st_size};
        return {};
    }
    // Its size is unknown until it is read: sent as it is read, or spooled
    // and then sent like a file.
    if (may_stream) {
        body = {.fd = fd, .size = 0, .streamed = true};
        return {};
    }
    const spool_outcome spooled = spool_upload(fd, spool_limit, buffer);
    close(fd);
    if (spooled.problem != upload_problem::none) return {spooled.problem, spooled.error};
    body = {spooled.fd, spooled.size};
    return {};
}

int send_upload(connection &link, const upload_body &body, std::span<char> buffer) {
    if (body.streamed) return send_chunked(link, body.fd, buffer);
    const std::sig_atomic_t pipes_seen = broken_pipes;
    // Every exchange sends the file from its first byte.
    if (lseek(body.fd, 0, SEEK_SET) != 0) return errno;
    if (!connection_in_kernel(link)) return copy_through_buffer(link, body, body.size, buffer);
    const int socket = link.fd;
    // The kernel moves the file to the socket; a file system it cannot send
    // from that way goes through the buffer.
    std::int64_t remaining = body.size;
    for (bool first = true; remaining > 0; first = false) {
        arm_transfer_alarm();
        const ssize_t sent =
            sendfile(socket, body.fd, nullptr, next_piece(remaining, sendfile_chunk));
        if (sent < 0 && first && (errno == EINVAL || errno == ENOSYS))
            return copy_through_buffer(link, body, remaining, buffer);
        if (sent < 0) return errno;
        if (sent == 0) return ENODATA;  // the file shrank
        // A short count after a broken pipe still ends it, and one after the
        // interrupt or the time limit ends the wait, as a failed call would.
        if (broken_pipes != pipes_seen) return EPIPE;
        remaining -= sent;
        if (remaining > 0 && (stop_requested || transfer_timed_out)) return EINTR;
    }
    return 0;
}
