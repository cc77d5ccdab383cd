// What each failure does to a run, and the words it is told in: the one
// table that the failure lines, the JSON errors and the final messages read.
#include "exchange_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "failure_text.h"

namespace {

TEST(exchange_outcome_test, each_failure_decides_the_same_way_everywhere) {
    using f = exchange_failure;
    using k = report_line_kind;
    struct row {
        exchange_failure failure;
        bool series_goes_on;  // ping mode with -c
        exchange_outcome outcome;
    };
    const row rows[] = {
        {f::none, false, {k::exchange, true, false}},
        {f::none, true, {k::exchange, true, false}},
        // No later exchange could do better: the run ends even with -c.
        {f::host_unknown, false, {k::failure, false, true}},
        {f::host_unknown, true, {k::failure, false, true}},
        {f::socket, false, {k::failure, false, true}},
        {f::socket, true, {k::failure, false, true}},
        {f::bind, false, {k::failure, false, true}},
        {f::bind, true, {k::failure, false, true}},
        {f::output_write, false, {k::failure, false, true}},
        {f::output_write, true, {k::failure, false, true}},
        {f::connect, false, {k::failure, false, true}},
        {f::connect, true, {k::failure, false, false}},
        {f::request_write, false, {k::failure, false, true}},
        {f::request_write, true, {k::failure, false, false}},
        {f::timed_out, false, {k::failure, false, true}},
        {f::timed_out, true, {k::failure, false, false}},
        // A reply cut short keeps its classic line unless -c counts it failed,
        // and never ends the run.
        {f::reply_read, false, {k::exchange, false, false}},
        {f::reply_read, true, {k::failure, false, false}},
        // A tunnel or its TLS that failed ends the run, unless -c goes on to
        // the next exchange, which opens them anew.
        {f::tunnel_refused, false, {k::failure, false, true}},
        {f::tunnel_refused, true, {k::failure, false, false}},
        {f::tunnel_closed, false, {k::failure, false, true}},
        {f::tunnel_closed, true, {k::failure, false, false}},
        {f::tunnel_not_http, false, {k::failure, false, true}},
        {f::tunnel_not_http, true, {k::failure, false, false}},
        {f::tunnel_read, false, {k::failure, false, true}},
        {f::tunnel_read, true, {k::failure, false, false}},
        {f::tls_failed, false, {k::failure, false, true}},
        {f::tls_failed, true, {k::failure, false, false}},
        {f::tunnel_head_too_long, false, {k::failure, false, true}},
        {f::tunnel_head_too_long, true, {k::failure, false, false}},
        // No reply came, on a kept connection or a new one: the exchange
        // failed, and the next one may do better on a new connection.
        {f::kept_closed, false, {k::failure, false, false}},
        {f::kept_closed, true, {k::failure, false, false}},
        {f::empty_reply, false, {k::failure, false, false}},
        {f::empty_reply, true, {k::failure, false, false}},
        // A reply that went quiet past the limit is a timeout by another name.
        {f::reply_silent, false, {k::failure, false, true}},
        {f::reply_silent, true, {k::failure, false, false}},
        {f::reply_stalled, false, {k::failure, false, true}},
        {f::reply_stalled, true, {k::failure, false, false}},
        // An HTTP status the run refuses is a failure like the others: -c goes on.
        {f::http_status, false, {k::failure, false, true}},
        {f::http_status, true, {k::failure, false, false}},
        // Once the run's deadline passed, no exchange may follow.
        {f::run_deadline, false, {k::failure, false, true}},
        {f::run_deadline, true, {k::failure, false, true}},
        // A name without the family asked for is as unknown as no name; a
        // local address of the other family ends as a refusal does.
        {f::no_family, false, {k::failure, false, true}},
        {f::no_family, true, {k::failure, false, true}},
        {f::no_local_family, false, {k::failure, false, true}},
        {f::no_local_family, true, {k::failure, false, false}},
    };
    // Every kind the table knows is decided here, with and without -c.
    for (std::size_t kind = 0; kind < failure_rows.size(); ++kind) {
        for (const bool goes_on : {false, true}) {
            const bool listed = std::any_of(std::begin(rows), std::end(rows), [&](const row &c) {
                return static_cast<std::size_t>(c.failure) == kind && c.series_goes_on == goes_on;
            });
            EXPECT_TRUE(listed) << "no row for kind " << kind << " " << goes_on;
        }
    }
    for (const row &c : rows) {
        const exchange_outcome got = classify(c.failure, c.series_goes_on);
        const int kind = static_cast<int>(c.failure);
        EXPECT_EQ(got.line, c.outcome.line) << kind << " " << c.series_goes_on;
        EXPECT_EQ(got.success, c.outcome.success) << kind << " " << c.series_goes_on;
        EXPECT_EQ(got.ends_run, c.outcome.ends_run) << kind << " " << c.series_goes_on;
    }
}

TEST(exchange_outcome_test, failure_texts_and_final_messages) {
    const auto error = [](int number) { return std::string(std::strerror(number)); };
    using f = exchange_failure;
    struct row {
        exchange_failure failure;
        int error;
        std::string text;
        std::string message;
        const char *detail = "";
        unsigned waited_s = 0;
    };
    const row rows[] = {
        {f::host_unknown, 0, "Cannot connect to cache1:3128: Host unknown.",
         "client: ERROR: Cannot connect to cache1:3128: Host unknown.\n"},
        {f::connect, ECONNREFUSED, "Cannot connect to cache1:3128: " + error(ECONNREFUSED),
         "client: ERROR: Cannot connect to cache1:3128: " + error(ECONNREFUSED) + "\n"},
        // The classic messages of these two carry no "ERROR:".
        {f::socket, EMFILE, "socket: " + error(EMFILE), "client: socket: " + error(EMFILE) + "\n"},
        {f::bind, EADDRNOTAVAIL, "bind: " + error(EADDRNOTAVAIL),
         "client: bind: " + error(EADDRNOTAVAIL) + "\n"},
        {f::request_write, EPIPE, "write: " + error(EPIPE),
         "client: ERROR: write: " + error(EPIPE) + "\n"},
        {f::reply_read, ECONNRESET, "read: " + error(ECONNRESET),
         "client: ERROR: read: " + error(ECONNRESET) + "\n"},
        {f::timed_out, ETIMEDOUT, error(ETIMEDOUT), "client: ERROR: " + error(ETIMEDOUT) + "\n"},
        {f::output_write, ENOSPC, "write to standard output: " + error(ENOSPC),
         "client: ERROR: write to standard output: " + error(ENOSPC) + "\n"},
        // The tunnel's and TLS's name the origin, and some end with the detail.
        {f::tunnel_refused, 0, "Cannot tunnel to e.test:443: the cache answered 403 Forbidden",
         "client: ERROR: Cannot tunnel to e.test:443: the cache answered 403 Forbidden\n",
         "403 Forbidden"},
        {f::tunnel_closed, 0, "Cannot tunnel to e.test:443: the cache closed the connection",
         "client: ERROR: Cannot tunnel to e.test:443: the cache closed the connection\n"},
        {f::tunnel_not_http, 0, "Cannot tunnel to e.test:443: the cache's reply is not HTTP",
         "client: ERROR: Cannot tunnel to e.test:443: the cache's reply is not HTTP\n"},
        {f::tunnel_read, ECONNRESET, "Cannot tunnel to e.test:443: " + error(ECONNRESET),
         "client: ERROR: Cannot tunnel to e.test:443: " + error(ECONNRESET) + "\n"},
        {f::tls_failed, 0, "TLS with e.test:443 failed: certificate has expired",
         "client: ERROR: TLS with e.test:443 failed: certificate has expired\n",
         "certificate has expired"},
        {f::tunnel_head_too_long, 0,
         "Cannot tunnel to e.test:443: the cache's reply head is over 64 KiB",
         "client: ERROR: Cannot tunnel to e.test:443: the cache's reply head is over 64 KiB\n"},
        {f::kept_closed, 0, "the kept connection closed before the reply",
         "client: ERROR: the kept connection closed before the reply\n"},
        {f::empty_reply, 0, "the cache closed the connection without a reply",
         "client: ERROR: the cache closed the connection without a reply\n"},
        // The seconds are the limit the record says it waited.
        {f::reply_silent, ETIMEDOUT, "no reply byte for 7 s",
         "client: ERROR: no reply byte for 7 s\n", "", 7},
        {f::reply_stalled, ETIMEDOUT, "the reply stalled for 120 s",
         "client: ERROR: the reply stalled for 120 s\n", "", 120},
        {f::no_family, 0, "Cannot connect to cache1:3128: cache1 has no IPv6 address",
         "client: ERROR: Cannot connect to cache1:3128: cache1 has no IPv6 address\n",
         "cache1 has no IPv6 address"},
        {f::no_local_family, 0, "Cannot connect to cache1:3128: no IPv4 local address for -l ::1",
         "client: ERROR: Cannot connect to cache1:3128: no IPv4 local address for -l ::1\n",
         "no IPv4 local address for -l ::1"},
    };
    for (const row &c : rows) {
        exchange_record record;
        record.failure = c.failure;
        record.error = c.error;
        record.cache = "cache1:3128";
        record.origin = "e.test:443";
        record.detail.assign(c.detail);
        record.waited_s = c.waited_s;
        std::array<char, 1024> text_space{}, message_space{};
        text_sink text{text_space}, message{message_space};
        append_failure_text(text, record);
        append_failure_message(message, record);
        EXPECT_EQ(text.text(), c.text);
        EXPECT_EQ(message.text(), c.message);
    }
}

}  // namespace
