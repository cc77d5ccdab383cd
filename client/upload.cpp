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
        if (!write_all(socket, transfer_buffer.data(), static_cast<std::size_t>(count))) return false;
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
    if (fstat(upload_fd, &status) == 0) upload_size = status.st_size;
}

bool send_upload(int socket) {
    lseek(upload_fd, 0, SEEK_SET);
    // The kernel moves the file to the socket; files it cannot send that way
    // (pipes, some special files) go through the buffer.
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
