/*
 * Fills closed output descriptors with /dev/null, so that descriptors opened later cannot take
 * their numbers.
 */
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

void reserve(int fd, int mode) {
    if (fcntl(fd, F_GETFD) != -1) return;
    const int opened = open("/dev/null", mode);
    if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
    }
}

}  // namespace

void reserve_standard_descriptors() {
    // Read-only, so writes to a closed standard output still fail.
    reserve(STDOUT_FILENO, O_RDONLY);
    reserve(STDERR_FILENO, O_WRONLY);
}
