/*
 * Turns the failure kept in an exchange_record into words, into a decision and, when the run has
 * to stop, into the end of the process. The functions share no state of their own: each switches
 * on the failure stored in the record, and the two that write messages also use its error number.
 * The loop asks failure_ends_run first and calls end_run_for only when the answer is yes.
 */
#include "exchange_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "options.h"
#include "request.h"

void failure_text(const exchange_record &record, text_buffer &text) {
    const char *error = std::strerror(record.error);
    switch (record.failure) {
        case exchange_failure::host_unknown:
            std::snprintf(text.data(), text.size(), "Cannot connect to %s:%d: Host unknown.",
                          options.cache_host, options.cache_port);
            return;
        case exchange_failure::connect:
            std::snprintf(text.data(), text.size(), "Cannot connect to %s:%d: %s",
                          options.cache_host, options.cache_port, error);
            return;
        case exchange_failure::socket:
            std::snprintf(text.data(), text.size(), "socket: %s", error);
            return;
        case exchange_failure::bind:
            std::snprintf(text.data(), text.size(), "bind: %s", error);
            return;
        case exchange_failure::request_write:
            std::snprintf(text.data(), text.size(), "write: %s", error);
            return;
        case exchange_failure::request_short:
            std::snprintf(text.data(), text.size(), "Cannot send request?");
            return;
        case exchange_failure::reply_read:
            std::snprintf(text.data(), text.size(), "read: %s", error);
            return;
        case exchange_failure::timed_out:
            std::snprintf(text.data(), text.size(), "%s", error);
            return;
        case exchange_failure::none:
            break;
    }
    // Reached only for none; the empty string keeps a caller from reading whatever the buffer held
    // before.
    text[0] = '\0';
}

bool failure_ends_run(const exchange_record &record) {
    switch (record.failure) {
        case exchange_failure::none:
        case exchange_failure::reply_read:
            return false;
        case exchange_failure::host_unknown:
        case exchange_failure::socket:
        case exchange_failure::bind:
            return true;
        // Connect, request_write, request_short and timed_out land here: they end the run unless
        // ping mode and -c are both on.
        default:
            return !(options.ping_mode && options.continue_on_failure);
    }
}

void end_run_for(const exchange_record &record) {
    // Calls made since the failure may have changed errno, so the recorded number is put back
    // before any message is built from it.
    errno = record.error;
    // The cases have no break and count on fail and fail_errno not returning; otherwise one
    // message would run on into the next.
    switch (record.failure) {
        case exchange_failure::socket:
            fail_errno("client: socket");
        case exchange_failure::bind:
            fail_errno("client: bind");
        case exchange_failure::request_write:
            fail_errno("client: ERROR: write");
        case exchange_failure::request_short:
            fail(1, "client: ERROR: Cannot send request?: %s\n", request_text.data());
        case exchange_failure::host_unknown:
            fail(1, "client: ERROR: Cannot connect to %s:%d: Host unknown.\n", options.cache_host,
                 options.cache_port);
        case exchange_failure::connect: {
            text_buffer text{};
            std::snprintf(text.data(), text.size(), "client: ERROR: Cannot connect to %s:%d",
                          options.cache_host, options.cache_port);
            fail_errno(text.data());
        }
        // A timed-out exchange has no case above, so its message is the prefix plus the bare error
        // text from failure_text.
        default:
            break;
    }
    text_buffer text{};
    failure_text(record, text);
    fail(1, "client: ERROR: %s\n", text.data());
}
