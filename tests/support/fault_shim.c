// Faults injected into the client under test by LD_PRELOAD. Each is turned on
// by an environment variable that only this library reads:
//   FAULT_WRITE_CAP=N           write() to descriptor 1 moves at most N bytes a call
//   FAULT_SOCKET_WRITE_CAP=N    write() to any other socket moves at most N bytes a call
//   FAULT_SPLICE_EINVAL=all     every splice() fails with EINVAL
//   FAULT_SPLICE_EINVAL=stdout  a splice() into descriptor 1 fails with EINVAL
//   FAULT_SENDFILE_EINVAL=1     every sendfile() fails with EINVAL
//   FAULT_SENDFILE_BREAK_AFTER=N  sendfile() meets a broken pipe after N bytes in all:
//                               the call that reaches N raises SIGPIPE and returns its short
//                               count, as the kernel does when the pipe breaks mid-call;
//                               every later call raises SIGPIPE and fails with EPIPE
//   FAULT_SENDFILE_SHRINK_AFTER=N  sendfile() finds the file ending after N bytes in all, as
//                               when the file shrinks during the upload (it returns 0)
//   FAULT_TMPFILE_EOPNOTSUPP=1  open() with O_TMPFILE fails with EOPNOTSUPP, as on a file
//                               system without unnamed files
//   FAULT_INTERRUPT_BEFORE_RECV=N  the Nth recv() call raises SIGINT just before it starts,
//                               as an interrupt that lands between two calls does
//   FAULT_INTERRUPT_BEFORE_POLL=N  the same for the Nth poll() call
//   FAULT_PEER_GONE_BEFORE_SEND=1  the first TCP connection is reported made as soon as its
//                               handshake is over, whatever follows; its first write waits
//                               (10 s at most) until the peer has reset it and its error
//                               has been read, as by an earlier call: the write meets a
//                               connection already gone (EPIPE, and SIGPIPE unless asked not to)
//   FAULT_MONOTONIC_FROZEN=1    the monotonic clock stands still at its first reading: every
//                               span the client measures with it is 0
//   send() obeys FAULT_SOCKET_WRITE_CAP and FAULT_PEER_GONE_BEFORE_SEND as write() does
//   FAULT_SEND_DELAY_MS=N       send() waits N ms before it sends, as a send held up on its
//                               way to the device would be
//   FAULT_SEND_STAMPS=refused   setsockopt(SO_TIMESTAMPING) fails with ENOPROTOOPT, as on a
//                               kernel without send stamps
//   FAULT_SEND_STAMPS=silent    setsockopt(SO_TIMESTAMPING) succeeds without reaching the
//                               kernel, as when a device never stamps what it sends
//   FAULT_NO_EPOLL_PWAIT2=1     epoll_pwait2() fails with ENOSYS, as on a kernel before 5.11
//                               (or under a tool that does not know the call)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t write_function(int, const void *, size_t);
typedef ssize_t splice_function(int, loff_t *, int, loff_t *, size_t, unsigned int);
typedef ssize_t sendfile_function(int, int, off_t *, size_t);
typedef int open_function(const char *, int, ...);
typedef ssize_t recv_function(int, void *, size_t, int);
typedef int poll_function(struct pollfd *, nfds_t, int);
typedef ssize_t send_function(int, const void *, size_t, int);
typedef int connect_function(int, const struct sockaddr *, socklen_t);
typedef int clock_gettime_function(clockid_t, struct timespec *);
typedef int setsockopt_function(int, int, int, const void *, socklen_t);

static size_t write_cap;
static size_t socket_write_cap;
static int splice_fails;  // 1: every splice, 2: into descriptor 1 only
static int sendfile_fails;
static long long sendfile_break_after = -1;
static long long sendfile_sent;
static long long sendfile_shrink_after = -1;
static int tmpfile_fails;
static long long interrupt_before_recv;
static long long recv_calls;
static long long interrupt_before_poll;
static long long poll_calls;
static int peer_gone_before_send;
static int peer_gone_done;
static int peer_gone_connected;
static int monotonic_frozen;
static struct timespec frozen_at;
static int frozen_read;
static int send_stamps_fault;  // 1: refused, 2: silent
static long send_delay_ms;
static int no_epoll_pwait2;

static size_t cap_from(const char *name) {
    const char *text = getenv(name);
    return text != NULL ? strtoul(text, NULL, 10) : 0;
}

__attribute__((constructor)) static void read_settings(void) {
    write_cap = cap_from("FAULT_WRITE_CAP");
    socket_write_cap = cap_from("FAULT_SOCKET_WRITE_CAP");
    const char *splice_text = getenv("FAULT_SPLICE_EINVAL");
    if (splice_text != NULL) splice_fails = strcmp(splice_text, "stdout") == 0 ? 2 : 1;
    sendfile_fails = cap_from("FAULT_SENDFILE_EINVAL") != 0;
    const char *break_text = getenv("FAULT_SENDFILE_BREAK_AFTER");
    if (break_text != NULL) sendfile_break_after = strtoll(break_text, NULL, 10);
    tmpfile_fails = cap_from("FAULT_TMPFILE_EOPNOTSUPP") != 0;
    const char *shrink_text = getenv("FAULT_SENDFILE_SHRINK_AFTER");
    if (shrink_text != NULL) sendfile_shrink_after = strtoll(shrink_text, NULL, 10);
    interrupt_before_recv = (long long)cap_from("FAULT_INTERRUPT_BEFORE_RECV");
    interrupt_before_poll = (long long)cap_from("FAULT_INTERRUPT_BEFORE_POLL");
    peer_gone_before_send = cap_from("FAULT_PEER_GONE_BEFORE_SEND") != 0;
    monotonic_frozen = cap_from("FAULT_MONOTONIC_FROZEN") != 0;
    const char *stamps_text = getenv("FAULT_SEND_STAMPS");
    if (stamps_text != NULL) send_stamps_fault = strcmp(stamps_text, "silent") == 0 ? 2 : 1;
    send_delay_ms = (long)cap_from("FAULT_SEND_DELAY_MS");
    no_epoll_pwait2 = cap_from("FAULT_NO_EPOLL_PWAIT2") != 0;
}

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

static int is_socket(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

static int poll_real(struct pollfd *descriptors, nfds_t count, int timeout) {
    static poll_function *real;
    if (real == NULL) real = (poll_function *)next("poll");
    return real(descriptors, count, timeout);
}

// Waits for the peer's reset and reads its pending error, once.
static void await_peer_gone(int fd) {
    if (!peer_gone_before_send || peer_gone_done) return;
    peer_gone_done = 1;
    struct pollfd wait = {fd, POLLRDHUP, 0};
    for (int tries = 0; tries < 1000 && (wait.revents & (POLLERR | POLLHUP)) == 0; ++tries)
        poll_real(&wait, 1, 10);
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
}

int connect(int fd, const struct sockaddr *address, socklen_t length) {
    static connect_function *real;
    if (real == NULL) real = (connect_function *)next("connect");
    const int result = real(fd, address, length);
    const int tcp = address->sa_family == AF_INET || address->sa_family == AF_INET6;
    if (!peer_gone_before_send || peer_gone_connected || !tcp) return result;
    peer_gone_connected = 1;
    if (result != 0 && errno != EINPROGRESS) return result;
    // A reset that follows the handshake at once must not read as a failed connect.
    struct pollfd wait = {fd, POLLOUT, 0};
    for (int tries = 0; tries < 1000 && wait.revents == 0; ++tries) poll_real(&wait, 1, 10);
    return 0;
}

ssize_t send(int fd, const void *buffer, size_t length, int flags) {
    static send_function *real;
    if (real == NULL) real = (send_function *)next("send");
    await_peer_gone(fd);
    if (socket_write_cap > 0 && length > socket_write_cap) length = socket_write_cap;
    if (send_delay_ms > 0) {
        const struct timespec delay = {send_delay_ms / 1000, (send_delay_ms % 1000) * 1000000};
        nanosleep(&delay, NULL);
    }
    return real(fd, buffer, length, flags);
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t length) {
    static setsockopt_function *real;
    if (real == NULL) real = (setsockopt_function *)next("setsockopt");
    const int stamps =
        level == SOL_SOCKET && (name == SO_TIMESTAMPING_OLD || name == SO_TIMESTAMPING_NEW);
    if (stamps && send_stamps_fault == 1) {
        errno = ENOPROTOOPT;
        return -1;
    }
    if (stamps && send_stamps_fault == 2) return 0;
    return real(fd, level, name, value, length);
}

ssize_t write(int fd, const void *buffer, size_t length) {
    static write_function *real;
    if (real == NULL) real = (write_function *)next("write");
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO && peer_gone_before_send && is_socket(fd))
        await_peer_gone(fd);
    if (fd == STDOUT_FILENO && write_cap > 0 && length > write_cap) length = write_cap;
    if (fd != STDOUT_FILENO && socket_write_cap > 0 && length > socket_write_cap && is_socket(fd))
        length = socket_write_cap;
    return real(fd, buffer, length);
}

ssize_t splice(int in, loff_t *in_offset, int out, loff_t *out_offset, size_t length,
               unsigned int flags) {
    static splice_function *real;
    if (real == NULL) real = (splice_function *)next("splice");
    if (splice_fails == 1 || (splice_fails == 2 && out == STDOUT_FILENO)) {
        errno = EINVAL;
        return -1;
    }
    return real(in, in_offset, out, out_offset, length, flags);
}

ssize_t recv(int fd, void *buffer, size_t length, int flags) {
    static recv_function *real;
    if (real == NULL) real = (recv_function *)next("recv");
    if (interrupt_before_recv > 0 && ++recv_calls == interrupt_before_recv) raise(SIGINT);
    return real(fd, buffer, length, flags);
}

int poll(struct pollfd *descriptors, nfds_t count, int timeout) {
    static poll_function *real;
    if (real == NULL) real = (poll_function *)next("poll");
    if (interrupt_before_poll > 0 && ++poll_calls == interrupt_before_poll) raise(SIGINT);
    return real(descriptors, count, timeout);
}

static ssize_t broken_pipe(void) {
    raise(SIGPIPE);
    errno = EPIPE;
    return -1;
}

static ssize_t faulty_sendfile(const char *name, int out, int in, off_t *offset, size_t count) {
    sendfile_function *real = (sendfile_function *)next(name);
    if (sendfile_fails) {
        errno = EINVAL;
        return -1;
    }
    if (sendfile_shrink_after >= 0) {
        const long long room = sendfile_shrink_after - sendfile_sent;
        if (room <= 0) return 0;
        if ((long long)count > room) count = (size_t)room;
        const ssize_t sent = real(out, in, offset, count);
        if (sent > 0) sendfile_sent += sent;
        return sent;
    }
    if (sendfile_break_after < 0) return real(out, in, offset, count);
    if (sendfile_sent >= sendfile_break_after) return broken_pipe();
    const long long room = sendfile_break_after - sendfile_sent;
    if ((long long)count < room) {
        const ssize_t sent = real(out, in, offset, count);
        if (sent > 0) sendfile_sent += sent;
        return sent;
    }
    // This call reaches the break: its bytes up to it go out, then the signal.
    long long moved = 0;
    while (moved < room) {
        const ssize_t sent = real(out, in, offset, (size_t)(room - moved));
        if (sent <= 0) break;
        moved += sent;
    }
    sendfile_sent = sendfile_break_after;
    if (moved == 0) return broken_pipe();
    raise(SIGPIPE);
    return (ssize_t)moved;
}

ssize_t sendfile(int out, int in, off_t *offset, size_t count) {
    return faulty_sendfile("sendfile", out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off_t *offset, size_t count) {
    return faulty_sendfile("sendfile64", out, in, offset, count);
}

static int faulty_open(const char *name, const char *path, int flags, mode_t mode) {
    if (tmpfile_fails && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ((open_function *)next(name))(path, flags, mode);
}

// The mode is there only when the flags create a file.
static int creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int open(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creates(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return faulty_open("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creates(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return faulty_open("open64", path, flags, mode);
}

int clock_gettime(clockid_t clock, struct timespec *now) {
    static clock_gettime_function *real;
    if (real == NULL) real = (clock_gettime_function *)next("clock_gettime");
    if (!monotonic_frozen || clock != CLOCK_MONOTONIC) return real(clock, now);
    if (!frozen_read) {
        const int result = real(clock, &frozen_at);
        if (result != 0) return result;
        frozen_read = 1;
    }
    *now = frozen_at;
    return 0;
}

typedef int epoll_pwait2_function(int, struct epoll_event *, int, const struct timespec *,
                                  const sigset_t *);

int epoll_pwait2(int epoll_fd, struct epoll_event *events, int count,
                 const struct timespec *timeout, const sigset_t *mask) {
    static epoll_pwait2_function *real;
    if (real == NULL) real = (epoll_pwait2_function *)next("epoll_pwait2");
    if (no_epoll_pwait2) {
        errno = ENOSYS;
        return -1;
    }
    return real(epoll_fd, events, count, timeout, mask);
}
