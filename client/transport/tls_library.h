// The TLS library (OpenSSL 3, libssl with its libcrypto), loaded when a run
// first needs it rather than linked: loading and relocating it costs more
// than a whole plain exchange on loopback, so a run without TLS starts as
// fast as one of a tool without it. The sessions call it through the entry
// points found here, each of the type its header declares.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "detail_text.h"

// Every function of the library the sessions call, found by name.
// clang-format off
#define TLS_ENTRY_POINTS(X) \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) \
    X(SSL_CTX_set_default_read_buffer_len) X(SSL_CTX_load_verify_file) \
    X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_verify) X(SSL_new) X(SSL_free) \
    X(SSL_set_fd) X(SSL_get0_param) X(X509_VERIFY_PARAM_set1_ip_asc) X(SSL_ctrl) \
    X(SSL_set1_host) X(SSL_set_alpn_protos) X(SSL_connect) X(SSL_get_error) \
    X(SSL_get_verify_result) X(X509_verify_cert_error_string) X(SSL_read_ex) X(SSL_write_ex) \
    X(SSL_has_pending) X(SSL_shutdown) X(ERR_clear_error) X(ERR_peek_error) \
    X(ERR_peek_last_error) X(ERR_reason_error_string) \
    X(SSL_get0_peer_certificate) X(X509_get0_notAfter) X(ASN1_TIME_diff)
// clang-format on

struct tls_entry_points {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the name declared cannot be in parentheses
#define TLS_ENTRY_POINT(name) decltype(&::name) name;
    TLS_ENTRY_POINTS(TLS_ENTRY_POINT)
#undef TLS_ENTRY_POINT
};

/// Loads the library of the headers built against (by its version's
/// soname) and finds every entry point into `entry`; false with the
/// loader's words in `problem` when the library or one of them is missing.
bool load_tls_library(tls_entry_points &entry, detail_text &problem);
