#include "tls_tunnel_end.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// ALPN's wire form is a length byte before each name: 8 for the characters of http/1.1.
constexpr unsigned char offered[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// With no protocol in common the extension goes unanswered and the handshake continues, so the
// visit's alpn stays empty instead of the client getting an alert.
int choose_protocol(SSL *, const unsigned char **out, unsigned char *out_length,
                    const unsigned char *in, unsigned int in_length, void *) {
    unsigned char *chosen = nullptr;
    if (SSL_select_next_proto(&chosen, out_length, offered, sizeof offered, in, in_length) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// A context with a fresh self-signed certificate for "origin.test".
SSL_CTX *make_server_context(bool old_protocol_only, long expires_in_s) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    if (key == nullptr || certificate == nullptr) throw std::runtime_error("certificate");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), expires_in_s);
    X509_set_pubkey(certificate, key);
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("origin.test"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate(ctx, certificate) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("server context");
    X509_free(certificate);
    EVP_PKEY_free(key);
    SSL_CTX_set_alpn_select_cb(ctx, choose_protocol, nullptr);
    if (old_protocol_only) {
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    }
    return ctx;
}

// Waits in slices of 50 ms so a stop is noticed soon. A hang-up also counts as readable: the recv
// that follows then reports the end.
bool readable(int fd, const std::atomic<bool> &stopping) {
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
}

}  // namespace

tls_tunnel_end::tls_tunnel_end(tls_tunnel_script script) : script_(std::move(script)) {
    ctx_ = make_server_context(script_.old_protocol_only, script_.expires_in_s);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("tls_tunnel_end listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

tls_tunnel_end::~tls_tunnel_end() {
    stopping_ = true;
    // The thread must be gone before the socket and the context it uses are released.
    thread_.join();
    close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX *>(ctx_));
}

std::vector<tls_tunnel_visit> tls_tunnel_end::visits() const {
    std::lock_guard lock(mutex_);
    return visits_;
}

void tls_tunnel_end::serve() {
    while (readable(listen_fd_, stopping_)) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (script_.kept) {
            kept_threads_.emplace_back([this, fd] {
                // A reply written after the client has gone fails with
                // EPIPE; the signal stays with this thread, never the test's.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                handle(fd);
                close(fd);
            });
            continue;
        }
        handle(fd);
        close(fd);
    }
    for (std::thread &t : kept_threads_) t.join();
}

// Reads requests on a kept connection and answers each, one at a time,
// until the client's end.
void tls_tunnel_end::answer(void *session, tls_tunnel_visit &visit) {
    SSL *ssl = static_cast<SSL *>(session);
    char buffer[16384];
    std::string pending;
    for (;;) {
        std::size_t end = 0;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (SSL_pending(ssl) == 0 && !readable(SSL_get_fd(ssl), stopping_)) return;
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(count));
        }
        visit.request += pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        ++visit.requests;
        SSL_write(ssl, script_.reply.data(), static_cast<int>(script_.reply.size()));
    }
}

void tls_tunnel_end::handle(int fd) {
    tls_tunnel_visit visit;
    const auto done = [&] {
        std::lock_guard lock(mutex_);
        visits_.push_back(visit);
    };
    std::string connect;
    char buffer[16384];
    while (connect.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd, stopping_)) return;
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) return;
        connect.append(buffer, static_cast<std::size_t>(count));
    }
    visit.connect = connect;
    const std::string opened = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (send(fd, opened.data(), opened.size(), MSG_NOSIGNAL) < 0) return;

    SSL *ssl = SSL_new(static_cast<SSL_CTX *>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        visit.handshake_done = true;
        const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        visit.server_name = name != nullptr ? name : "";
        const unsigned char *protocol = nullptr;
        unsigned int protocol_length = 0;
        SSL_get0_alpn_selected(ssl, &protocol, &protocol_length);
        if (protocol != nullptr)
            visit.alpn.assign(reinterpret_cast<const char *>(protocol), protocol_length);
        visit.version = SSL_get_version(ssl);
        if (script_.kept) {
            answer(ssl, visit);
        } else {
            while (visit.request.find("\r\n\r\n") == std::string::npos) {
                const int count = SSL_read(ssl, buffer, sizeof buffer);
                if (count <= 0) break;
                visit.request.append(buffer, static_cast<std::size_t>(count));
            }
            const std::size_t length =
                script_.close_after >= 0
                    ? std::min(script_.reply.size(), static_cast<std::size_t>(script_.close_after))
                    : script_.reply.size();
            if (length > 0) SSL_write(ssl, script_.reply.data(), static_cast<int>(length));
        }
        if (script_.close_notify) SSL_shutdown(ssl);
    }
    // The end goes out as a FIN, not a reset: whatever the client still
    // sends is read until it closes, through TLS once the handshake was
    // made, to see whether its close came first.
    shutdown(fd, SHUT_WR);
    if (visit.handshake_done) {
        while (SSL_pending(ssl) > 0 || readable(fd, stopping_)) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count > 0) continue;
            visit.client_close_notify = SSL_get_error(ssl, count) == SSL_ERROR_ZERO_RETURN;
            break;
        }
    }
    while (readable(fd, stopping_) && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    SSL_free(ssl);
    done();
}
