#include "first_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

first_line read_first_line(const char *path, std::span<char> room) {
    first_line line;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        line.error = errno;
        return line;
    }
    std::size_t filled = 0;
    bool ended = false;
    while (!ended && filled < room.size()) {
        const ssize_t got = read(fd, room.data() + filled, room.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            line.error = errno;
            close(fd);
            return line;
        }
        if (got == 0) break;
        ended = std::memchr(room.data() + filled, '\n', static_cast<std::size_t>(got)) != nullptr;
        filled += static_cast<std::size_t>(got);
    }
    close(fd);
    const void *end = std::memchr(room.data(), '\n', filled);
    if (end == nullptr && filled == room.size()) {
        line.too_long = true;
        return line;
    }
    line.length = end != nullptr
                      ? static_cast<std::size_t>(static_cast<const char *>(end) - room.data())
                      : filled;
    if (end != nullptr && line.length > 0 && room[line.length - 1] == '\r') --line.length;
    return line;
}
