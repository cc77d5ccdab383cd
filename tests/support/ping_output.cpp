/*
 * Turns captured standard error text into structured records, and formats the throughput figure a
 * test can compare them with. parse_ping_output cuts the text at line feeds and hands each
 * complete line to read_line, which tries whole-line patterns in turn, stores the figures of the
 * first match in the shared ping_output and returns the kind. The lines and kinds lists therefore
 * grow in step, one entry each per line. Times are read from their digits as integers, so
 * comparing them needs no tolerance.
 */
#include "ping_output.h"

#include <cstdio>
#include <regex>

namespace {

// Its single capture group, the number in brackets, is group 1 of each pattern built on it; the
// groups of what follows start at 2.
const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(\d+)\]: )";
const std::string plain = R"((\d+)\.(\d{3}) secs, (-?\d+\.\d{6}) KB/s)";
const std::string ms = R"((\d+\.\d{3}))";
const std::regex plain_line(stamp + plain);
// An unknown first byte is a bare "-"; a time always has its unit.
const std::regex detail_line(stamp + plain + "; connect " + ms + " ms, first byte (?:" + ms +
                             " ms|-), total " + ms +
                             R"( ms, HTTP (\d{3}|-), cache (hit|miss|stale|-))");
const std::regex failure_line(stamp + "failed: (.*)");
const std::regex summary_line(
    R"((\d+) requests, round-trip \(secs\) min/avg/max = (\d+)\.(\d{3})/(\d+)\.(\d{3})/(\d+)\.(\d{3}))");
const std::regex statistics_line("round-trip \\(ms\\) min/avg/max/mdev = " + ms + "/" + ms + "/" +
                                 ms + "/" + ms + ", p50/p90/p99 = " + ms + "/" + ms + "/" + ms);
const std::regex failed_count_line(R"((\d+) of (\d+) requests failed)");

// "12.345" (milliseconds) -> 12345 microseconds, exactly.
long ms_text_us(const std::string &text) {
    // The patterns guarantee three digits after the dot, which is why the fraction can be added as
    // a plain number: "0.045" gives 0 * 1000 + 45 = 45.
    const std::size_t dot = text.find('.');
    return std::stol(text.substr(0, dot)) * 1000 + std::stol(text.substr(dot + 1));
}

// "S" and "MMM" of "S.MMM" seconds -> milliseconds.
long seconds_ms(const std::ssub_match &seconds, const std::ssub_match &milliseconds) {
    return std::stol(seconds) * 1000 + std::stol(milliseconds);
}

ping_line read_line(const std::string &line, ping_output &out) {
    std::smatch m;
    ping_report r;
    if (std::regex_match(line, m, detail_line) || std::regex_match(line, m, plain_line)) {
        r.seq = std::stol(m[1]);
        r.elapsed_ms = seconds_ms(m[2], m[3]);
        r.throughput = m[4];
        // A match holds one entry more than its pattern has groups, even for groups that took no
        // part: 5 for plain_line, 10 for detail_line.
        if (m.size() > 5) {
            r.details = true;
            r.connect_us = ms_text_us(m[5]);
            r.first_us = m[6].matched ? ms_text_us(m[6]) : -1;
            r.total_us = ms_text_us(m[7]);
            r.http = m[8];
            r.cache = m[9];
        }
        out.reports.push_back(r);
        return ping_line::report;
    }
    if (std::regex_match(line, m, failure_line)) {
        r.seq = std::stol(m[1]);
        r.failed = true;
        r.failure = m[2];
        out.reports.push_back(r);
        return ping_line::failure;
    }
    if (std::regex_match(line, m, summary_line)) {
        out.count = std::stol(m[1]);
        out.min = seconds_ms(m[2], m[3]);
        out.avg = seconds_ms(m[4], m[5]);
        out.max = seconds_ms(m[6], m[7]);
        return ping_line::summary;
    }
    if (std::regex_match(line, m, statistics_line)) {
        std::array<long, 7> values{};
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = ms_text_us(m[i + 1]);
        out.statistics = values;
        return ping_line::statistics;
    }
    if (std::regex_match(line, m, failed_count_line)) {
        out.failed_of = {std::stol(m[1]), std::stol(m[2])};
        return ping_line::failed_count;
    }
    out.other_lines.push_back(line);
    return ping_line::other;
}

}  // namespace

std::ostream &operator<<(std::ostream &out, ping_line kind) {
    // Indexed by the enumerator's value, so the order must stay that of ping_line.
    static const char *const names[] = {"report",     "failure",      "summary",
                                        "statistics", "failed_count", "other"};
    return out << names[static_cast<int>(kind)];
}

ping_output parse_ping_output(const std::string &err) {
    ping_output out;
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = err.find('\n', start);
        const std::string line = err.substr(start, end == std::string::npos ? end : end - start);
        out.lines.push_back(line);
        // An unfinished line skips read_line even if it would match, since its last figure may
        // lack digits. Text that ends in a line feed never gets here: start then equals the size
        // and the loop ends.
        if (end == std::string::npos) {
            out.other_lines.push_back(line);  // cut short
            out.kinds.push_back(ping_line::other);
            break;
        }
        out.kinds.push_back(read_line(line, out));
        start = end + 1;
    }
    return out;
}

std::string throughput_text(long bytes, long elapsed_ms) {
    char text[64];
    // Bytes per millisecond equal thousands of bytes per second, so no factor is needed: 5000
    // bytes in 20 ms give "250.000000". No elapsed time gives "-1.000000", which the patterns
    // accept too.
    std::snprintf(
        text, sizeof text, "%f",
        elapsed_ms != 0 ? static_cast<double>(bytes) / static_cast<double>(elapsed_ms) : -1.0);
    return text;
}
