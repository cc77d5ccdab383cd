// The check for a monitoring engine (--nagios) at the run's end: each
// cache's figures from its tallies, judged against the thresholds, told as
// the plugin output on standard output; its state is the exit status.
// Standard error stays quiet under --nagios: engines ignore it, and an
// operator who runs the check by hand reads the one line.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "cache_list.h"
#include "exchange_record.h"

/// What the run notes for the check besides the tallies: the failure that
/// decides each cache's check, whether the run's deadline ended the run,
/// and the origin's certificate.
struct check_notes {
    std::array<std::array<char, 512>, max_caches> failure{};
    std::array<std::size_t, max_caches> failure_length{};
    bool deadline_passed = false;
    std::optional<std::int64_t> certificate_s;  // seconds left, from the last TLS session
};

/// Keeps the text of `record`'s failure as the one that decides the check
/// of the cache at `index`.
void note_check_failure(check_notes &notes, std::size_t index, const exchange_record &record);

struct run_context;

/// Writes the check's output for the run's caches; its exit status.
int finish_check(run_context &run);

/// Whether the command line asks for a check, read before the options are:
/// a usage error is then told as UNKNOWN.
bool check_asked(int argc, char **argv);

/// A check that could not run: "CACHE UNKNOWN - REASON" on standard output
/// (the reason's last line feed and "client: " dropped); status 3.
int tell_check_unknown(std::string_view reason);
