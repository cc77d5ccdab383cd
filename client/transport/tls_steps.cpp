#include "tls_steps.h"

#include <cerrno>

#include "tls_library.h"
#include "tls_session.h"

namespace {

// What the result of a call that did not succeed asks for.
tls_step step_of(const tls_entry_points &entry, SSL *ssl, int result) {
    switch (entry.SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return tls_step::want_read;
        case SSL_ERROR_WANT_WRITE:
            return tls_step::want_write;
        case SSL_ERROR_ZERO_RETURN:
            return tls_step::closed;
        case SSL_ERROR_SSL:
            // TCP's end without TLS's close first: an end all the same,
            // which the reply's framing tells from a cut.
            return ERR_GET_REASON(entry.ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING
                       ? tls_step::closed
                       : tls_step::failed;
        case SSL_ERROR_SYSCALL:
            // errno is cleared before each call: none set is an end too.
            return errno == 0 ? tls_step::closed : tls_step::failed;
        default:
            return tls_step::failed;
    }
}

}  // namespace

tls_step tls_handshake_step(const tls_context &context, ssl_st *ssl) {
    const tls_entry_points &entry = *context.library;
    entry.ERR_clear_error();
    errno = 0;
    const int result = entry.SSL_connect(ssl);
    if (result == 1) return tls_step::done;
    const tls_step step = step_of(entry, ssl, result);
    // A handshake cut short is a failure, not an end.
    return step == tls_step::closed ? tls_step::failed : step;
}

tls_step tls_read_step(const tls_context &context, ssl_st *ssl, std::span<char> buffer,
                       std::size_t &got) {
    const tls_entry_points &entry = *context.library;
    entry.ERR_clear_error();
    errno = 0;
    got = 0;
    const int result = entry.SSL_read_ex(ssl, buffer.data(), buffer.size(), &got);
    return result == 1 ? tls_step::done : step_of(entry, ssl, result);
}

tls_step tls_write_step(const tls_context &context, ssl_st *ssl, std::span<const char> bytes) {
    const tls_entry_points &entry = *context.library;
    entry.ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    // Without partial writes the library writes all or nothing of the
    // bytes it is given, and wants them again after a wait.
    const int result = entry.SSL_write_ex(ssl, bytes.data(), bytes.size(), &written);
    if (result == 1) return tls_step::done;
    const tls_step step = step_of(entry, ssl, result);
    return step == tls_step::closed ? tls_step::failed : step;
}

bool tls_step_pending(const tls_context &context, ssl_st *ssl) {
    return context.library->SSL_has_pending(ssl) == 1;
}

void tls_step_free(const tls_context &context, ssl_st *ssl, bool say_close) {
    const tls_entry_points &entry = *context.library;
    if (say_close) {
        entry.ERR_clear_error();
        entry.SSL_shutdown(ssl);
    }
    entry.SSL_free(ssl);
}
