#include "upload_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "write_all.h"

namespace {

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

spool_outcome failed(upload_problem problem, int error, int spool) {
    if (spool >= 0) close(spool);
    return {problem, error, -1, 0};
}

}  // namespace

spool_outcome spool_upload(int source, std::int64_t limit, std::span<char> buffer) {
    const int spool = open_unnamed(spool_directory());
    if (spool < 0) return failed(upload_problem::spool, errno, -1);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t count = read(source, buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return failed(upload_problem::spool, errno, spool);
        }
        total += count;
        if (total > limit) return failed(upload_problem::too_large, 0, spool);
        const int error =
            write_all(spool, buffer.first(static_cast<std::size_t>(count)), write_target::file);
        if (error != 0) return failed(upload_problem::spool, error, spool);
    }
    return {upload_problem::none, 0, spool, total};
}
