#include "upload.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "broken_pipe.h"
#include "render.h"
#include "timed_io.h"
#include "transfer_buffer.h"
#include "upload_spool.h"

int upload_fd = -1;
std::int64_t upload_size = 0;

namespace {

// Bytes per sendfile call: large enough to cost nothing, small enough that
// the time limit bounds each wait for the peer.
constexpr std::int64_t sendfile_chunk = 1 << 20;

std::size_t next_piece(std::int64_t remaining, std::int64_t chunk) {
    return static_cast<std::size_t>(std::min(remaining, chunk));
}

// Writes all of `length` bytes, or returns false. A call that raised the
// broken-pipe notice is the last: one broken pipe, one notice.
bool write_all(int socket, const char *data, std::size_t length, std::sig_atomic_t pipes_seen) {
    while (length > 0) {
        const ssize_t written = timed_write(socket, data, length);
        if (written <= 0 || broken_pipes != pipes_seen) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool copy_through_buffer(int socket, std::int64_t remaining, std::sig_atomic_t pipes_seen) {
    while (remaining > 0) {
        const ssize_t count =
            read(upload_fd, transfer_buffer.data(),
                 next_piece(remaining, static_cast<std::int64_t>(transfer_buffer.size())));
        if (count <= 0) return false;  // 0: the file shrank since its size was taken
        if (!write_all(socket, transfer_buffer.data(), static_cast<std::size_t>(count), pipes_seen))
            return false;
        remaining -= count;
    }
    return true;
}

[[noreturn]] void cannot_open(const char *program, int error) {
    errno = error;
    std::fprintf(stderr, "%s: can't open file (%s)\n", program, errno_text());
    std::exit(-1);
}

}  // namespace

void open_upload(const char *program, const char *path) {
    upload_fd = open(path, O_RDONLY | O_CLOEXEC);
    const int open_error = errno;
    install_pipe_handler();
    if (upload_fd < 0) cannot_open(program, open_error);
    struct stat status {};
    const bool known = fstat(upload_fd, &status) == 0;
    // A directory opens for reading but has no bytes to send.
    if (known && S_ISDIR(status.st_mode)) cannot_open(program, EISDIR);
    if (known && S_ISREG(status.st_mode)) {
        upload_size = status.st_size;
        return;
    }
    // Its size is unknown until it is read: spool it, then send it like a file.
    const int spool = spool_upload(upload_fd, path, upload_size);
    close(upload_fd);
    upload_fd = spool;
}

bool send_upload(int socket) {
    const std::sig_atomic_t pipes_seen = broken_pipes;
    lseek(upload_fd, 0, SEEK_SET);
    // The kernel moves the file to the socket; a file system it cannot send
    // from that way goes through the buffer.
    std::int64_t remaining = upload_size;
    for (bool first = true; remaining > 0; first = false) {
        arm_transfer_alarm();
        const ssize_t sent =
            sendfile(socket, upload_fd, nullptr, next_piece(remaining, sendfile_chunk));
        if (sent < 0 && first && (errno == EINVAL || errno == ENOSYS))
            return copy_through_buffer(socket, remaining, pipes_seen);
        // 0: the file shrank. A short count after a broken pipe still ends it.
        if (sent <= 0 || broken_pipes != pipes_seen) return false;
        remaining -= sent;
    }
    return true;
}
