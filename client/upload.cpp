#include "upload.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "broken_pipe.h"
#include "render.h"
#include "timed_io.h"
#include "transfer_buffer.h"

int upload_fd = -1;
std::int64_t upload_size = 0;

namespace {

// Only a regular file is safe to hand to sendfile: from a pipe it may stop
// early while the writer still has data to come.
bool upload_is_regular = false;

// Bytes per sendfile call: large enough to cost nothing, small enough that
// the time limit bounds each wait for the peer.
constexpr std::size_t sendfile_chunk = 1 << 20;

// Writes all of `length` bytes, or returns false.
bool write_all(int socket, const char *data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = timed_write(socket, data, length);
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool copy_through_buffer(int socket) {
    for (;;) {
        const ssize_t count = timed_read(upload_fd, transfer_buffer.data(), transfer_buffer.size());
        if (count == 0) return true;
        if (count < 0) return false;
        if (!write_all(socket, transfer_buffer.data(), static_cast<std::size_t>(count)))
            return false;
    }
}

}  // namespace

void open_upload(const char *program, const char *path) {
    upload_fd = open(path, O_RDONLY | O_CLOEXEC);
    const int open_error = errno;
    install_pipe_handler();
    if (upload_fd < 0) {
        errno = open_error;
        std::fprintf(stderr, "%s: can't open file (%s)\n", program, errno_text());
        std::exit(-1);
    }
    struct stat status {};
    if (fstat(upload_fd, &status) == 0) {
        upload_size = status.st_size;
        upload_is_regular = S_ISREG(status.st_mode);
    }
}

bool send_upload(int socket) {
    lseek(upload_fd, 0, SEEK_SET);
    if (!upload_is_regular) return copy_through_buffer(socket);
    // The kernel moves the file to the socket; a file system it cannot send
    // from that way goes through the buffer.
    for (bool first = true;; first = false) {
        arm_transfer_alarm();
        const ssize_t sent = sendfile(socket, upload_fd, nullptr, sendfile_chunk);
        if (sent == 0) return true;
        if (sent < 0) {
            if (first && (errno == EINVAL || errno == ENOSYS)) return copy_through_buffer(socket);
            return false;
        }
    }
}
