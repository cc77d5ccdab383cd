// What ping mode writes on standard error, read back line by line: report
// lines (with the phases of -D), failure lines, the summary line, the -D
// statistics line and the failed count; any other line is kept as it is.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

enum class ping_line { report, failure, summary, statistics, failed_count, other };

std::ostream &operator<<(std::ostream &out, ping_line kind);

/// One report line, or one failure line.
struct ping_report {
    long seq = 0;                                        // the number in brackets
    bool failed = false;                                 // a failure line
    std::string failure;                                 // its text after "failed: "
    long elapsed_ms = 0;                                 // the seconds, as whole milliseconds
    std::string throughput;                              // the KB/s figure as printed
    bool details = false;                                // the line has the phases of -D
    long connect_us = -1, first_us = -1, total_us = -1;  // -1: "-"
    std::string http, cache;                             // as printed, "-" included
};

struct ping_output {
    std::vector<std::string> lines;                  // every line, without its line feed
    std::vector<ping_line> kinds;                    // what each line is
    std::vector<ping_report> reports;                // report and failure lines, in order
    std::optional<long> count;                       // of the summary line
    long min = 0, avg = 0, max = 0;                  // its milliseconds
    std::optional<std::array<long, 7>> statistics;   // min avg max mdev p50 p90 p99, microseconds
    std::optional<std::pair<long, long>> failed_of;  // "F of N requests failed"
    std::vector<std::string> other_lines;
};

/// Reads `err`; a last line without its line feed counts as another line.
ping_output parse_ping_output(const std::string &err);

/// The KB/s figure a report line gives for `bytes` in `elapsed_ms`.
std::string throughput_text(long bytes, long elapsed_ms);
