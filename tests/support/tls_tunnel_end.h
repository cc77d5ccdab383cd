// A cache stand-in that opens every tunnel to itself and answers inside it
// as a TLS origin, with a self-signed certificate made at start: for the
// faults a real TLS origin will not make on demand (a close without TLS's
// close in the middle of a body, say), and to see what the client offered
// (SNI, ALPN, the protocol version, whether it closed TLS).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct tls_tunnel_script {
    std::string reply;         // sent inside the tunnel once the request has arrived
    long close_after = -1;     // send this many reply bytes only (-1: all of it)
    bool close_notify = true;  // then TLS's close before the socket's; false: the socket's only
    bool old_protocol_only = false;  // accept TLS 1.1 and older only
    long expires_in_s = 3600;        // the certificate's end, from its making
    // Serve connections at once, each carrying requests (each answered with
    // `reply`) until the client ends it, as a load's kept connections do.
    bool kept = false;
};

/// What one tunnelled connection showed.
struct tls_tunnel_visit {
    std::string connect;      // the CONNECT head the cache stand-in got
    std::string request;      // the decrypted request inside the tunnel (all of them when kept)
    int requests = 0;         // the requests it answered
    std::string server_name;  // SNI, empty when none
    std::string alpn;         // the protocol agreed, empty when none
    std::string version;      // "TLSv1.3", ...
    bool handshake_done = false;
    // How the client ended the session: TLS's close arrived before the
    // socket's end (read after the reply, until the client's end).
    bool client_close_notify = false;
};

class tls_tunnel_end {
public:
    explicit tls_tunnel_end(tls_tunnel_script script);
    ~tls_tunnel_end();
    tls_tunnel_end(const tls_tunnel_end &) = delete;
    tls_tunnel_end &operator=(const tls_tunnel_end &) = delete;

    int port() const { return port_; }
    /// The connections so far, once each has ended.
    std::vector<tls_tunnel_visit> visits() const;

private:
    void serve();
    void handle(int fd);
    void answer(void *ssl, tls_tunnel_visit &visit);

    tls_tunnel_script script_;
    void *ctx_ = nullptr;  // the server's SSL_CTX
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<tls_tunnel_visit> visits_;
    std::thread thread_;
    std::vector<std::thread> kept_threads_;  // one a connection, when kept
};
