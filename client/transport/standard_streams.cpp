#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

bool reserve(int fd, int mode) {
    if (fcntl(fd, F_GETFD) != -1) return true;
    // The lowest free number is taken: fd itself when the lower ones are open.
    const int opened = open("/dev/null", mode);
    if (opened < 0) return false;
    if (opened == fd) return true;
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    return moved;
}

}  // namespace

bool reserve_standard_descriptors() {
    const bool output = reserve(STDOUT_FILENO, O_RDONLY);
    return reserve(STDERR_FILENO, O_WRONLY) && output;
}
