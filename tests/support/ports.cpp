/*
 * Prepares loopback TCP sockets by binding to port 0, which makes the kernel pick a free port, and
 * reading its choice back with getsockname. A port can be given up again at once, kept listening
 * with nobody accepting, or have its queue filled with connections. The caller owns the
 * descriptors it is given.
 */
#include "ports.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("free_port");
    }
    // The socket never listened or connected, so the port is free again at once. Nothing reserves
    // it from here on.
    close(fd);
    return ntohs(address.sin_port);
}

int listen_unaccepted(int &port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(fd, 0) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("listen_unaccepted");
    port = ntohs(address.sin_port);
    return fd;
}

std::vector<int> fill_listen_queue(int port) {
    sockaddr_in address = loopback(port);
    std::vector<int> fillers;
    for (int i = 0; i < 256; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0) break;
        fillers.push_back(filler);
        // The result is not needed: a non-blocking connect normally returns before the handshake
        // is done, and the poll below tells how it went.
        connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // One that does not complete at once shows the queue full.
        pollfd wait{filler, POLLOUT, 0};
        // The pending filler is already in the list, so the caller closes it with the others.
        if (poll(&wait, 1, 300) == 0) break;
    }
    return fillers;
}
