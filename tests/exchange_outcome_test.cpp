// What each failure does to a run, and the words it is told in: the one
// table that the failure lines, the JSON errors and the final messages read.
#include "exchange_outcome.h"

#include <gtest/gtest.h>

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
        {f::host_unknown, true, {k::failure, false, true}},
        {f::socket, true, {k::failure, false, true}},
        {f::bind, true, {k::failure, false, true}},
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
    };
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
    };
    for (const row &c : rows) {
        exchange_record record;
        record.failure = c.failure;
        record.error = c.error;
        record.cache = "cache1:3128";
        std::array<char, 1024> text_space{}, message_space{};
        text_sink text{text_space}, message{message_space};
        append_failure_text(text, record);
        append_failure_message(message, record);
        EXPECT_EQ(text.text(), c.text);
        EXPECT_EQ(message.text(), c.message);
    }
}

}  // namespace
