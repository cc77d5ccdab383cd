/*
 * Turns the time stamps and byte counts of ping exchanges into lines on standard error and keeps
 * running totals for a closing summary. Each line is built in one fixed buffer: line_start writes
 * the time and sequence number, append adds pieces while tracking the length, and put_line ends
 * and prints it. The counters change only as exchanges are reported and are not reset, so
 * report_summary and every_exchange_failed give final figures once the last exchange is in.
 */
#include "ping_report.h"

#include <cstdio>
#include <ctime>
#include <span>

#include "clock.h"
#include "exchange_failure.h"
#include "options.h"
#include "series_statistics.h"

namespace {

// Today's summary keeps whole milliseconds, truncated as they are printed.
std::int64_t reported = 0;
// Means nothing until reported is above 0: the first exchange sets it whatever its time, so this 0
// is not taken for a real minimum.
std::int64_t min_ms = 0;
std::int64_t max_ms = 0;
std::int64_t sum_ms = 0;
std::int64_t failed = 0;
series_statistics totals;  // for -D: microseconds of the reported exchanges

// "YYYY-MM-DD HH:MM:SS [i]: " in local time, now.
int line_start(text_buffer &line, std::int64_t sequence) {
    time_pair now;
    current_time(&now);
    const time_t seconds = static_cast<time_t>(now.seconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    return std::snprintf(line.data(), line.size(),
                         "%d-%02d-%02d %02d:%02d:%02d [%lld]: ", local.tm_year + 1900,
                         local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<long long>(sequence));
}

// Returns the length the whole text would need, which may exceed the buffer, because snprintf
// reports the untruncated size. From then on later calls add nothing and hand the length on, and
// put_line cuts it back. The values go through C varargs, so a string_view must be passed as a
// size and a pointer.
std::size_t append(text_buffer &line, std::size_t length, const char *format, auto... values) {
    if (length >= line.size()) return length;
    const int added = std::snprintf(line.data() + length, line.size() - length, format, values...);
    return added < 0 ? length : length + static_cast<std::size_t>(added);
}

std::size_t append_details(text_buffer &line, std::size_t length, const exchange_record &record,
                           const head_facts &facts) {
    std::array<char, 32> connect{}, first{}, total{};
    const auto connect_text =
        record.has_connected ? milliseconds_text(span_us(record.start, record.connected), connect)
                             : std::string_view("-");
    const auto first_text = record.has_first_byte
                                ? milliseconds_text(span_us(record.start, record.first_byte), first)
                                : std::string_view("-");
    const auto total_text = milliseconds_text(span_us(record.start, record.end), total);
    length = append(line, length, "; connect %.*s ms, first byte %.*s ms, total %.*s ms, HTTP ",
                    static_cast<int>(connect_text.size()), connect_text.data(),
                    static_cast<int>(first_text.size()), first_text.data(),
                    static_cast<int>(total_text.size()), total_text.data());
    length =
        facts.status >= 0 ? append(line, length, "%d", facts.status) : append(line, length, "-");
    // An unknown verdict has no text but a null pointer, which must not reach %s.
    const char *cache = cache_verdict_text(facts.cache);
    return append(line, length, ", cache %s", cache != nullptr ? cache : "-");
}

void put_line(text_buffer &line, std::size_t length) {
    // Leaves room for the newline and the NUL: with a 100-byte buffer, a length of 99 or more
    // becomes 98, so they land on bytes 98 and 99 and a truncated line still ends properly.
    if (length >= line.size() - 1) length = line.size() - 2;
    line[length] = '\n';
    line[length + 1] = '\0';
    std::fputs(line.data(), stderr);
}

}  // namespace

void report_exchange(const exchange_record &record, const head_facts &facts) {
    const std::int64_t elapsed = elapsed_ms(record.start, record.end);
    // Bytes per millisecond equal thousands of bytes per second: 5000 bytes in 50 ms give 100
    // KB/s. An elapsed time of 0 ms would divide by zero and shows -1 instead.
    const double throughput =
        elapsed != 0 ? static_cast<double>(record.bytes) / static_cast<double>(elapsed) : -1.0;
    text_buffer line{};
    std::size_t length = static_cast<std::size_t>(line_start(line, record.sequence));
    length =
        append(line, length, "%lld.%03lld secs, %f KB/s", static_cast<long long>(elapsed / 1000),
               static_cast<long long>(elapsed % 1000), throughput);
    if (options.ping_details) length = append_details(line, length, record, facts);
    put_line(line, length);

    if (reported == 0 || elapsed < min_ms) min_ms = elapsed;
    if (reported == 0 || elapsed > max_ms) max_ms = elapsed;
    sum_ms += elapsed;
    ++reported;
    if (options.ping_details) statistics_add(totals, span_us(record.start, record.end));
}

void report_failure(const exchange_record &record) {
    text_buffer line{};
    std::size_t length = static_cast<std::size_t>(line_start(line, record.sequence));
    text_buffer text{};
    failure_text(record, text);
    length = append(line, length, "failed: %s", text.data());
    put_line(line, length);
    ++failed;
}

void report_summary() {
    if (reported > 0) {
        // Integer division drops the fraction: 10 ms and 11 ms average to 10 ms, printed as 0.010.
        // The guard above keeps the divisor from being 0.
        const std::int64_t average = sum_ms / reported;
        std::fprintf(
            stderr,
            "%lld requests, round-trip (secs) min/avg/max = %lld.%03lld/%lld.%03lld/%lld.%03lld\n",
            static_cast<long long>(reported), static_cast<long long>(min_ms / 1000),
            static_cast<long long>(min_ms % 1000), static_cast<long long>(average / 1000),
            static_cast<long long>(average % 1000), static_cast<long long>(max_ms / 1000),
            static_cast<long long>(max_ms % 1000));
    }
    if (options.ping_details && reported > 0) {
        const statistics_summary s = statistics_summarize(totals);
        std::array<char, 32> a{}, b{}, c{}, d{}, e{}, f{}, g{};
        const std::string_view texts[] = {
            milliseconds_text(s.min_us, a), milliseconds_text(s.avg_us, b),
            milliseconds_text(s.max_us, c), milliseconds_text(s.mdev_us, d),
            milliseconds_text(s.p50_us, e), milliseconds_text(s.p90_us, f),
            milliseconds_text(s.p99_us, g)};
        std::fprintf(
            stderr,
            "round-trip (ms) min/avg/max/mdev = %.*s/%.*s/%.*s/%.*s, p50/p90/p99 = "
            "%.*s/%.*s/%.*s\n",
            static_cast<int>(texts[0].size()), texts[0].data(), static_cast<int>(texts[1].size()),
            texts[1].data(), static_cast<int>(texts[2].size()), texts[2].data(),
            static_cast<int>(texts[3].size()), texts[3].data(), static_cast<int>(texts[4].size()),
            texts[4].data(), static_cast<int>(texts[5].size()), texts[5].data(),
            static_cast<int>(texts[6].size()), texts[6].data());
    }
    // Stands apart from the blocks above, so it prints even when no exchange succeeded. With 3
    // failed and 7 reported it says 3 of 10.
    if (failed > 0) {
        std::fprintf(stderr, "%lld of %lld requests failed\n", static_cast<long long>(failed),
                     static_cast<long long>(failed + reported));
    }
}

// Also false when nothing was reported either way, so a run without a single result does not count
// as failed.
bool every_exchange_failed() { return failed > 0 && reported == 0; }
