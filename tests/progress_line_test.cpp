// The progress meter's text and when it runs.
#include "progress_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

template <typename F>
std::string text_of(F format) {
    std::array<char, 512> space{};
    text_sink out{space};
    format(out);
    return std::string(out.text());
}

TEST(progress_line_test, sizes_in_binary_units) {
    const struct {
        std::int64_t bytes;
        const char *text;
    } rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 + 51, "1.0 KiB"},        // 1.0498: down
        {1024 + 52, "1.1 KiB"},        // 1.0508: up
        {1024 * 1024 - 1, "1.0 MiB"},  // 1023.999 KiB rounds into the next unit
        {1024 * 1024 - 52, "1023.9 KiB"},
        {std::int64_t{100} << 20, "100.0 MiB"},
        {std::int64_t{3} << 30, "3.0 GiB"},
        {std::int64_t{5} << 50, "5.0 PiB"},
        {INT64_MAX, "8.0 EiB"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(text_of([&](text_sink &out) { append_byte_size(out, r.bytes); }), r.text)
            << r.bytes;
}

TEST(progress_line_test, clock_times) {
    const struct {
        std::int64_t seconds;
        const char *text;
    } rows[] = {{0, "0:00"},     {9, "0:09"},       {61, "1:01"},
                {3599, "59:59"}, {3600, "1:00:00"}, {3600 * 25 + 61, "25:01:01"},
                {-5, "0:00"}};
    for (const auto &r : rows)
        EXPECT_EQ(text_of([&](text_sink &out) { append_clock(out, r.seconds); }), r.text)
            << r.seconds;
}

TEST(progress_line_test, meter_lines) {
    constexpr std::int64_t mib = 1 << 20;
    const struct {
        progress_view view;
        const char *text;
    } rows[] = {
        // 12 MiB of 100 in 3 s: 4 MiB/s, 88 MiB left is 22 s.
        {{12 * mib, 3'000'000, 100 * mib, false},
         "\r12.0 MiB of 100.0 MiB (12%), 4.0 MiB/s, 0:03, 0:22 left\x1b[K"},
        // Unknown length: no share, no time left.
        {{12 * mib, 3'000'000, -1, false}, "\r12.0 MiB, 4.0 MiB/s, 0:03\x1b[K"},
        // Share rounded down, time left up: 1 byte left at 1 KiB/s is 1 s.
        {{1023, 999'000, 1024, false},
         "\r1023 B of 1.0 KiB (99%), 1.0 KiB/s, 0:00, 0:01 left\x1b[K"},
        // More than the head announced: the share is dropped.
        {{2048, 2'000'000, 1024, false}, "\r2.0 KiB, 1.0 KiB/s, 0:02\x1b[K"},
        // Nothing yet: a rate of 0 gives no time left.
        {{0, 1'000'000, 1024, false}, "\r0 B of 1.0 KiB (0%), 0 B/s, 0:01\x1b[K"},
        {{0, 0, -1, false}, "\r0 B, 0 B/s, 0:00\x1b[K"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(text_of([&](text_sink &out) { format_progress_line(out, r.view); }), r.text);
}

TEST(progress_line_test, summary_lines) {
    const struct {
        progress_view view;
        const char *text;
    } rows[] = {
        {{104'857'600, 25'000'000, 104'857'600, true},
         "\r\x1b[Kclient: 104857600 bytes in 25.0 s (4.0 MiB/s)\n"},
        // Tenths of a second rounded to the nearest.
        {{3000, 1'949'999, -1, true}, "\r\x1b[Kclient: 3000 bytes in 1.9 s (1.5 KiB/s)\n"},
        {{3000, 1'950'000, -1, true}, "\r\x1b[Kclient: 3000 bytes in 2.0 s (1.5 KiB/s)\n"},
        {{1, 1'000'000, -1, true}, "\r\x1b[Kclient: 1 byte in 1.0 s (1 B/s)\n"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(text_of([&](text_sink &out) { format_progress_summary(out, r.view); }), r.text);
}

TEST(progress_line_test, when_the_meter_runs) {
    const struct {
        progress_when when;
        bool series, error_terminal, output_terminal, on;
    } rows[] = {
        {progress_when::automatic, false, true, false, true},
        {progress_when::automatic, false, false, false, false},
        {progress_when::automatic, false, true, true, false},
        {progress_when::automatic, true, true, false, false},
        {progress_when::always, true, false, true, true},
        {progress_when::never, false, true, false, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(progress_on(r.when, r.series, r.error_terminal, r.output_terminal), r.on)
            << static_cast<int>(r.when) << r.series << r.error_terminal << r.output_terminal;
}

}  // namespace
