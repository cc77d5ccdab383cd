#include "upload_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "transfer_buffer.h"

namespace {

// An endless source (/dev/zero) must not fill the disk. A test build lowers
// the limit to watch it without writing a gigabyte.
#ifdef CLIENT_SPOOL_LIMIT
constexpr std::int64_t spool_limit = CLIENT_SPOOL_LIMIT;
#else
constexpr std::int64_t spool_limit = std::int64_t{1} << 30;
#endif

const char *spool_directory() {
    const char *directory = std::getenv("TMPDIR");
    return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

// A file with no name, so nothing is left behind however the process ends.
int open_unnamed(const char *directory) {
    const int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // EISDIR: a kernel that ignores O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    std::array<char, PATH_MAX> name{};
    const int length =
        std::snprintf(name.data(), name.size(), "%s/client-upload-XXXXXX", directory);
    if (length < 0 || static_cast<std::size_t>(length) >= name.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.data());
    return named;
}

[[noreturn]] void spool_failed(const char *path) {
    fail(-1, "client: ERROR: cannot spool upload file %s: %s\n", path, std::strerror(errno));
}

void write_all(int fd, const char *data, std::size_t length, const char *path) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) spool_failed(path);
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

int spool_upload(int source, const char *path, std::int64_t &size) {
    const int spool = open_unnamed(spool_directory());
    if (spool < 0) spool_failed(path);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t count = read(source, transfer_buffer.data(), transfer_buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            spool_failed(path);
        }
        total += count;
        if (total > spool_limit) {
            fail(-1, "client: ERROR: upload file %s is larger than %lld bytes.\n", path,
                 static_cast<long long>(spool_limit));
        }
        write_all(spool, transfer_buffer.data(), static_cast<std::size_t>(count), path);
    }
    size = total;
    return spool;
}
