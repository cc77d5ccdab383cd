/*
 * Writes a ping series to standard output as one JSON object per line: one for each exchange, then
 * a summary. Both builders fill the same static buffer and hand it to write_line, so they must not
 * overlap. json_exchange also updates the counters and statistics that json_summary reads, so it
 * has to run once per exchange, before the summary.
 */
#include "ping_json.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "clock.h"
#include "exchange_failure.h"
#include "json_text.h"
#include "messages.h"
#include "net.h"
#include "series_statistics.h"

namespace {

std::int64_t run_count = 0;
std::int64_t failed_count = 0;
series_statistics successful;  // totals of the exchanges without a failure
// Room for the longest line: the failure text is at most a text buffer,
// six bytes for each of its bytes once escaped.
std::array<char, 64 * 1024> line_space;
text_sink line{line_space};

// RFC 3339 in UTC with microseconds: "2026-12-21T00:08:00.123456Z".
void append_time(text_sink &out, time_pair instant) {
    const time_t seconds = static_cast<time_t>(instant.seconds);
    std::tm utc{};
    // A year that does not fit the tm field yields no date; the bare null keeps the line valid
    // JSON.
    if (gmtime_r(&seconds, &utc) == nullptr) {
        out += "null";
        return;
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "\"%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ\"",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long long>(instant.microseconds));
    out += text.data();
}

void write_line() {
    // Ends the line here, so callers close their object and add no line feed.
    line += '\n';
    const char *data = line.text().data();
    std::size_t left = line.text().size();
    while (left > 0) {
        // A write may take only part of the line, so the loop goes on from the first unsent byte.
        const ssize_t written = write(STDOUT_FILENO, data, left);
        // A signal can interrupt the write before any byte is taken; retrying keeps the line
        // whole.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail_errno("client: ERROR: write to standard output");
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Phases are all measured from the start and so include one another: connected after 2 ms and
// first byte after 10 ms give 2 and 10, not 2 and 8. A phase not reached is passed on as -1.
void append_phase(bool known, time_pair start, time_pair at) {
    json_append_seconds(line, known ? span_us(start, at) : std::int64_t{-1});
}

}  // namespace

void json_exchange(const exchange_record &record, const head_facts &facts) {
    ++run_count;
    const bool ok = record.failure == exchange_failure::none;
    // Failed exchanges are counted but kept out of the timings.
    if (ok)
        statistics_add(successful, span_us(record.start, record.end));
    else
        ++failed_count;
    // An all-zero start means no attempt began, for example when connect_cache fails at the lookup
    // and returns before taking the time.
    const bool started = record.start.seconds != 0 || record.start.microseconds != 0;

    line.clear();
    line += "{\"type\":\"exchange\",\"seq\":";
    json_append_integer(line, record.sequence);
    line += ",\"time\":";
    append_time(line, record.wall_start);
    line += ",\"address\":";
    const std::string_view address = connected_address();
    // connected_address keeps its text for the rest of the run, so has_connected is needed to keep
    // an earlier exchange's address out of a failed one.
    if (record.has_connected && !address.empty())
        json_append_string(line, address);
    else
        line += "null";
    line += ",\"connect\":";
    append_phase(record.has_connected, record.start, record.connected);
    line += ",\"first_byte\":";
    append_phase(record.has_first_byte, record.start, record.first_byte);
    line += ",\"total\":";
    append_phase(started, record.start, record.end);
    line += ",\"bytes\":";
    json_append_integer(line, record.bytes);
    line += ",\"status\":";
    json_append_integer(line, facts.status, facts.status >= 0);
    line += ",\"cache\":";
    const char *cache = cache_verdict_text(facts.cache);
    if (cache != nullptr)
        json_append_string(line, cache);
    else
        line += "null";
    line += ",\"error\":";
    if (ok) {
        line += "null";
    } else {
        text_buffer text{};
        failure_text(record, text);
        json_append_string(line, text.data());
    }
    line += '}';
    write_line();
}

void json_summary() {
    const statistics_summary s = statistics_summarize(successful);
    // Without a success there is nothing to measure, so the timings become null rather than a
    // misleading 0.
    const bool any = s.count > 0;
    line.clear();
    line += "{\"type\":\"summary\",\"count\":";
    json_append_integer(line, run_count);
    line += ",\"ok\":";
    // With 5 run and 2 failed this gives 3, the exchanges the timings below cover.
    json_append_integer(line, run_count - failed_count);
    line += ",\"failed\":";
    json_append_integer(line, failed_count);
    const auto seconds = [&](const char *name, auto value) {
        line += ",\"";
        line += name;
        line += "\":";
        if (any)
            json_append_seconds(line, value);
        else
            line += "null";
    };
    seconds("min", s.min_us);
    seconds("avg", s.avg_us);
    seconds("max", s.max_us);
    seconds("mdev", s.mdev_us);
    seconds("p50", s.p50_us);
    seconds("p90", s.p90_us);
    seconds("p99", s.p99_us);
    line += '}';
    write_line();
}
