#include "tls_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "interrupt.h"
#include "time_limit.h"

namespace {

connection &link_of(BIO *bio) { return *static_cast<connection *>(BIO_get_data(bio)); }

// An interrupted call is retried unless the user's interrupt or the time
// limit asked for the wait to end: then the session sees the error.
bool retry_interrupted() { return errno == EINTR && !stop_requested && !transfer_timed_out; }

// The session's socket calls, each under the time limit, a write to a
// closed connection an error rather than the signal.
int socket_read(BIO *bio, char *out, int length) {
    connection &link = link_of(bio);
    BIO_clear_retry_flags(bio);
    for (;;) {
        arm_transfer_alarm();
        const ssize_t count = recv(link.fd, out, static_cast<std::size_t>(length), 0);
        if (count > 0) return static_cast<int>(count);
        if (count == 0) {
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
            return 0;
        }
        if (retry_interrupted()) continue;
        link.saved_error = errno;
        return -1;
    }
}

int socket_write(BIO *bio, const char *data, int length) {
    connection &link = link_of(bio);
    BIO_clear_retry_flags(bio);
    for (;;) {
        arm_transfer_alarm();
        const ssize_t sent = send(link.fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<int>(sent);
        if (retry_interrupted()) continue;
        link.saved_error = errno;
        return -1;
    }
}

long socket_control(BIO *bio, int command, long, void *) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int socket_create(BIO *bio) {
    BIO_set_init(bio, 0);
    return 1;
}

int socket_destroy(BIO *) { return 1; }  // the socket is the connection's to close

// The library's reason for its latest error, or `otherwise`.
void library_reason(detail_text &problem, std::string_view otherwise) {
    const char *reason = ERR_reason_error_string(ERR_peek_last_error());
    problem.assign(reason != nullptr ? std::string_view(reason) : otherwise);
}

// Reads the CA file first by hand, so a missing or unreadable one is told by
// the system's words.
bool load_ca_file(SSL_CTX *ctx, const char *path, detail_text &problem) {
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
    ERR_clear_error();
    if (SSL_CTX_load_verify_file(ctx, path) == 1) return true;
    library_reason(problem, "no certificates");
    return false;
}

// An IP literal is checked as an address and named in no SNI.
bool is_ip_literal(const char *host) {
    std::array<unsigned char, sizeof(in6_addr)> address{};
    return inet_pton(AF_INET, host, address.data()) == 1 ||
           inet_pton(AF_INET6, host, address.data()) == 1;
}

void fail_session(connection &link) {
    link.tls_failed = true;
    errno = link.saved_error != 0 ? link.saved_error : errno;
}

}  // namespace

bool tls_context_make(tls_context &context, const tls_settings &settings, detail_text &problem) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "client socket");
    if (ctx == nullptr || method == nullptr || BIO_meth_set_read(method, socket_read) != 1 ||
        BIO_meth_set_write(method, socket_write) != 1 ||
        BIO_meth_set_ctrl(method, socket_control) != 1 ||
        BIO_meth_set_create(method, socket_create) != 1 ||
        BIO_meth_set_destroy(method, socket_destroy) != 1 ||
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        library_reason(problem, "cannot set up TLS");
        SSL_CTX_free(ctx);
        BIO_meth_free(method);
        return false;
    }
    const bool trusted = settings.ca_file != nullptr ? load_ca_file(ctx, settings.ca_file, problem)
                                                     : SSL_CTX_set_default_verify_paths(ctx) == 1;
    if (!trusted) {
        if (settings.ca_file == nullptr) library_reason(problem, "no trust store");
        SSL_CTX_free(ctx);
        BIO_meth_free(method);
        return false;
    }
    SSL_CTX_set_verify(ctx, settings.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // Records are read ahead in large reads: fewer system calls per byte.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
    context.ctx = ctx;
    context.socket_method = method;
    context.verify = settings.verify;
    return true;
}

tls_start_result tls_start(connection &link, const tls_context &context, std::string_view host,
                           detail_text &problem) {
    std::array<char, 256> name{};
    if (host.size() >= name.size()) {
        problem.assign("host name too long");
        return tls_start_result::failed;
    }
    std::memcpy(name.data(), host.data(), host.size());
    SSL *ssl = SSL_new(context.ctx);
    BIO *bio = BIO_new(context.socket_method);
    if (ssl == nullptr || bio == nullptr) {
        library_reason(problem, "cannot set up TLS");
        SSL_free(ssl);
        BIO_free(bio);
        return tls_start_result::failed;
    }
    BIO_set_data(bio, &link);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    if (is_ip_literal(name.data())) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.data());
    } else {
        SSL_set_tlsext_host_name(ssl, name.data());
        SSL_set1_host(ssl, name.data());
    }
    static constexpr unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl, alpn, sizeof alpn);

    ERR_clear_error();
    link.saved_error = 0;
    const int result = SSL_connect(ssl);
    if (result == 1) {
        link.tls = ssl;
        return tls_start_result::ok;
    }
    const int kind = SSL_get_error(ssl, result);
    const long verified = SSL_get_verify_result(ssl);
    tls_start_result outcome = tls_start_result::failed;
    if (kind == SSL_ERROR_SYSCALL && link.saved_error != 0) {
        errno = link.saved_error;
        outcome = tls_start_result::socket_error;
    } else if (context.verify && verified != X509_V_OK) {
        problem.assign(X509_verify_cert_error_string(verified));
    } else {
        library_reason(problem, "the connection closed during the handshake");
    }
    SSL_free(ssl);
    return outcome;
}

ssize_t tls_read(connection &link, std::span<char> buffer) {
    ERR_clear_error();
    link.saved_error = 0;
    std::size_t count = 0;
    if (SSL_read_ex(link.tls, buffer.data(), buffer.size(), &count) == 1)
        return static_cast<ssize_t>(count);
    switch (SSL_get_error(link.tls, 0)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL:
            if (link.saved_error != 0) {
                fail_session(link);
                return -1;
            }
            link.unclean_end = true;
            link.tls_failed = true;
            return 0;
        case SSL_ERROR_SSL:
            link.tls_failed = true;
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                link.unclean_end = true;
                return 0;
            }
            errno = EPROTO;
            return -1;
        default:
            link.tls_failed = true;
            errno = EIO;
            return -1;
    }
}

bool tls_has_pending(const connection &link) { return SSL_has_pending(link.tls) == 1; }

int tls_write_all(connection &link, std::span<const char> bytes) {
    while (!bytes.empty()) {
        ERR_clear_error();
        link.saved_error = 0;
        std::size_t written = 0;
        if (SSL_write_ex(link.tls, bytes.data(), bytes.size(), &written) == 1) {
            bytes = bytes.subspan(written);
            continue;
        }
        const int kind = SSL_get_error(link.tls, 0);
        link.tls_failed = true;
        if (kind == SSL_ERROR_SYSCALL) return link.saved_error != 0 ? link.saved_error : EPIPE;
        return EPROTO;
    }
    return 0;
}

void tls_end(connection &link) {
    // After a failure the library must not be asked to close.
    if (!link.tls_failed) SSL_shutdown(link.tls);
    SSL_free(link.tls);
    link.tls = nullptr;
}
