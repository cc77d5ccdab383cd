#include "tls_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "alloc.h"
#include "connection.h"
#include "interrupt.h"
#include "time_limit.h"
#include "tls_library.h"

namespace {

const tls_entry_points &entry_of(const connection &link) { return *link.context->library; }

// The library's reason for its latest error, or `otherwise`.
void library_reason(const tls_entry_points &entry, detail_text &problem,
                    std::string_view otherwise) {
    const char *reason = entry.ERR_reason_error_string(entry.ERR_peek_last_error());
    problem.assign(reason != nullptr ? std::string_view(reason) : otherwise);
}

// Reads the CA file first by hand, so a missing or unreadable one is told by
// the system's words.
bool load_ca_file(const tls_entry_points &entry, SSL_CTX *ctx, const char *path,
                  detail_text &problem) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem.assign(std::strerror(errno));
        return false;
    }
    struct stat status {};
    const bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    close(fd);
    if (directory) {
        problem.assign(std::strerror(EISDIR));
        return false;
    }
    entry.ERR_clear_error();
    if (entry.SSL_CTX_load_verify_file(ctx, path) == 1) return true;
    library_reason(entry, problem, "no certificates");
    return false;
}

// An IP literal is checked as an address and named in no SNI.
bool is_ip_literal(const char *host) {
    std::array<unsigned char, sizeof(in6_addr)> address{};
    return inet_pton(AF_INET, host, address.data()) == 1 ||
           inet_pton(AF_INET6, host, address.data()) == 1;
}

// Holds back the broken-pipe signal while the library writes: a write to a
// peer that has gone then fails with EPIPE, as the plain connection's
// writes do, and the signal it raised is taken back unseen.
class pipe_signal_held {
public:
    pipe_signal_held() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~pipe_signal_held() {
        const int saved = errno;
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&before_, SIGPIPE) == 0) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        errno = saved;
    }
    pipe_signal_held(const pipe_signal_held &) = delete;
    pipe_signal_held &operator=(const pipe_signal_held &) = delete;

private:
    sigset_t pipe_{};
    sigset_t before_{};
};

// One call of the library, repeated while a signal other than the user's
// interrupt or the time limit cut its wait short. Each try waits under the
// time limit; errno is cleared first, since the library reads it to tell
// an end of the connection from a wait to retry.
template <typename Call>
int call_waiting(const tls_entry_points &entry, SSL *ssl, Call call, int &kind) {
    for (;;) {
        arm_transfer_alarm();
        entry.ERR_clear_error();
        errno = 0;
        const int result = call();
        if (result > 0) return result;
        kind = entry.SSL_get_error(ssl, result);
        const bool interrupted = kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE;
        if (!interrupted) return result;
        if (stop_requested || transfer_timed_out) {
            kind = SSL_ERROR_SYSCALL;
            errno = EINTR;
            return result;
        }
    }
}

// Makes the run's context with the loaded library `entry`.
bool make_context(tls_context &context, const tls_entry_points &entry, const tls_settings &settings,
                  detail_text &problem) {
    SSL_CTX *ctx = entry.SSL_CTX_new(entry.TLS_client_method());
    if (ctx == nullptr ||
        entry.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1) {
        library_reason(entry, problem, "cannot set up TLS");
        entry.SSL_CTX_free(ctx);
        return false;
    }
    const bool trusted = settings.ca_file != nullptr
                             ? load_ca_file(entry, ctx, settings.ca_file, problem)
                             : entry.SSL_CTX_set_default_verify_paths(ctx) == 1;
    if (!trusted) {
        if (settings.ca_file == nullptr) library_reason(entry, problem, "no trust store");
        entry.SSL_CTX_free(ctx);
        return false;
    }
    entry.SSL_CTX_set_verify(ctx, settings.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // Records are read ahead in large reads: fewer system calls per byte,
    // and each read of the copy takes several records at once.
    entry.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    if (settings.many_sessions)
        entry.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
    else
        entry.SSL_CTX_set_default_read_buffer_len(ctx, std::size_t{256} * 1024);
    context.ctx = ctx;
    context.verify = settings.verify;
    return true;
}

}  // namespace

bool tls_context_make(tls_context &context, const tls_settings &settings, detail_text &problem) {
    // Alive for the run once the context is made: the sessions call through it.
    auto *entry = static_cast<tls_entry_points *>(xcalloc(1, sizeof(tls_entry_points)));
    if (!load_tls_library(*entry, problem) || !make_context(context, *entry, settings, problem)) {
        release_block(entry);
        return false;
    }
    context.library = entry;
    return true;
}

ssl_st *tls_session_new(const tls_context &context, int fd, std::string_view host,
                        detail_text &problem) {
    const tls_entry_points &entry = *context.library;
    std::array<char, 256> name{};
    if (host.size() >= name.size()) {
        problem.assign("host name too long");
        return nullptr;
    }
    std::memcpy(name.data(), host.data(), host.size());
    SSL *ssl = entry.SSL_new(context.ctx);
    if (ssl == nullptr || entry.SSL_set_fd(ssl, fd) != 1) {
        library_reason(entry, problem, "cannot set up TLS");
        entry.SSL_free(ssl);
        return nullptr;
    }
    if (is_ip_literal(name.data())) {
        entry.X509_VERIFY_PARAM_set1_ip_asc(entry.SSL_get0_param(ssl), name.data());
    } else {
        entry.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data());
        entry.SSL_set1_host(ssl, name.data());
    }
    static constexpr unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    entry.SSL_set_alpn_protos(ssl, alpn, sizeof alpn);
    return ssl;
}

tls_start_result tls_start(connection &link, const tls_context &context, std::string_view host,
                           detail_text &problem) {
    const tls_entry_points &entry = *context.library;
    SSL *ssl = tls_session_new(context, link.fd, host, problem);
    if (ssl == nullptr) return tls_start_result::failed;

    int kind = SSL_ERROR_NONE;
    int result = 0;
    {
        const pipe_signal_held held;
        result = call_waiting(
            entry, ssl, [&] { return entry.SSL_connect(ssl); }, kind);
    }
    if (result == 1) {
        link.tls = ssl;
        link.context = &context;
        return tls_start_result::ok;
    }
    const int error = errno;
    const long verified = entry.SSL_get_verify_result(ssl);
    tls_start_result outcome = tls_start_result::failed;
    if (kind == SSL_ERROR_SYSCALL && error != 0) {
        outcome = tls_start_result::socket_error;
    } else if (context.verify && verified != X509_V_OK) {
        problem.assign(entry.X509_verify_cert_error_string(verified));
    } else {
        library_reason(entry, problem, "the connection closed during the handshake");
    }
    entry.SSL_free(ssl);
    errno = error;
    return outcome;
}

std::optional<std::int64_t> tls_certificate_seconds_left(const connection &link) {
    const tls_entry_points &entry = entry_of(link);
    X509 *certificate = entry.SSL_get0_peer_certificate(link.tls);
    if (certificate == nullptr) return std::nullopt;
    const ASN1_TIME *not_after = entry.X509_get0_notAfter(certificate);
    int days = 0;
    int seconds = 0;
    // From now (no time given) to the end: both parts carry the same sign.
    if (not_after == nullptr || entry.ASN1_TIME_diff(&days, &seconds, nullptr, not_after) != 1)
        return std::nullopt;
    return std::int64_t{days} * 86'400 + seconds;
}

ssize_t tls_read(connection &link, std::span<char> buffer) {
    const tls_entry_points &entry = entry_of(link);
    std::size_t count = 0;
    int kind = SSL_ERROR_NONE;
    if (call_waiting(
            entry, link.tls,
            [&] { return entry.SSL_read_ex(link.tls, buffer.data(), buffer.size(), &count); },
            kind) > 0)
        return static_cast<ssize_t>(count);
    if (kind == SSL_ERROR_ZERO_RETURN) return 0;
    link.tls_failed = true;
    if (kind == SSL_ERROR_SYSCALL && errno != 0) return -1;
    // The peer closed TCP without closing TLS first.
    const bool unexpected_end = kind == SSL_ERROR_SYSCALL ||
                                (kind == SSL_ERROR_SSL && ERR_GET_REASON(entry.ERR_peek_error()) ==
                                                              SSL_R_UNEXPECTED_EOF_WHILE_READING);
    if (unexpected_end) {
        link.unclean_end = true;
        return 0;
    }
    errno = kind == SSL_ERROR_SSL ? EPROTO : EIO;
    return -1;
}

bool tls_has_pending(const connection &link) {
    return entry_of(link).SSL_has_pending(link.tls) == 1;
}

int tls_write_all(connection &link, std::span<const char> bytes) {
    const tls_entry_points &entry = entry_of(link);
    const pipe_signal_held held;
    while (!bytes.empty()) {
        std::size_t written = 0;
        int kind = SSL_ERROR_NONE;
        if (call_waiting(
                entry, link.tls,
                [&] { return entry.SSL_write_ex(link.tls, bytes.data(), bytes.size(), &written); },
                kind) > 0) {
            bytes = bytes.subspan(written);
            continue;
        }
        link.tls_failed = true;
        if (kind == SSL_ERROR_SYSCALL) return errno != 0 ? errno : EPIPE;
        return EPROTO;
    }
    return 0;
}

void tls_end(connection &link) {
    const tls_entry_points &entry = entry_of(link);
    // After a failure the library must not be asked to close.
    if (!link.tls_failed) {
        const pipe_signal_held held;
        arm_transfer_alarm();
        entry.SSL_shutdown(link.tls);
    }
    entry.SSL_free(link.tls);
    link.tls = nullptr;
}
