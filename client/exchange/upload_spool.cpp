#include "upload_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Bytes one splice may move from the pipe to the spool.
constexpr std::int64_t splice_chunk = 1 << 20;

// Moves what a pipe gives into the spool in the kernel; false when the kernel
// cannot splice between them, before any byte moved, so the buffer serves.
// One byte past the limit is asked for at most, so that an endless source
// is stopped at once.
bool splice_into(int source, int spool, std::int64_t limit, spool_outcome &outcome) {
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t wanted = std::min(splice_chunk, limit + 1 - total);
        const ssize_t moved = splice(source, nullptr, spool, nullptr,
                                     static_cast<std::size_t>(wanted), SPLICE_F_MOVE);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && errno == EINVAL && total == 0) return false;
        if (moved < 0) {
            outcome = failed(upload_problem::spool, errno, spool);
            return true;
        }
        if (moved == 0) break;
        total += moved;
        if (total > limit) {
            outcome = failed(upload_problem::too_large, 0, spool);
            return true;
        }
    }
    outcome = {upload_problem::none, 0, spool, total};
    return true;
}

}  // namespace

spool_outcome spool_upload(int source, std::int64_t limit, std::span<char> buffer) {
    const int spool = open_unnamed(spool_directory());
    if (spool < 0) return failed(upload_problem::spool, errno, -1);
    struct stat status {};
    if (fstat(source, &status) == 0 && S_ISFIFO(status.st_mode)) {
        // A larger pipe lets each move take more (a refusal only costs moves).
        fcntl(source, F_SETPIPE_SZ, static_cast<int>(splice_chunk));
        spool_outcome spliced;
        if (splice_into(source, spool, limit, spliced)) return spliced;
    }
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
