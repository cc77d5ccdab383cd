// Load mode's options, all long ones: --rate turns it on; the others shape
// it. Each is read whole; a bad value is a usage problem that names the
// option and what it takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "load_schedule.h"
#include "option_values.h"

struct client_options;

/// What is wrong with a command line in load mode: the option as typed
/// ("--rate", "-g"), what it needs, and the value given (or none).
struct usage_problem {
    std::string_view option;
    std::string_view rule;
    const char *value = nullptr;

    explicit operator bool() const { return !option.empty(); }
};

inline constexpr std::int64_t default_load_duration_ms = 10'000;
inline constexpr int default_load_connections = 16;
inline constexpr int max_load_connections = 1'000'000;

struct load_options {
    bool active = false;  // --rate: load mode
    load_rate rate;
    std::int64_t duration_ms = default_load_duration_ms;
    bool duration_given = false;
    std::int64_t requests = 0;  // 0: none given
    int connections = default_load_connections;
    int threads = 0;              // 0: the CPUs, at most 8
    std::int64_t objects = 0;     // 0: none given
    std::int64_t zipf_micro = 0;  // the exponent in millionths
    bool zipf_given = false;
    const char *urls_path = nullptr;
    std::uint64_t seed = 0;
    bool seed_given = false;
    bool send_stamps = false;      // service times from the kernel's send stamps
    std::string_view first_other;  // the first load option given besides --rate
    usage_problem problem;         // the first one met
};

/// Whether `name` is one of load mode's long options.
bool is_load_option(std::string_view name);

/// Applies load option `name` with `value`; the problem with its value, if any.
usage_problem apply_load_option(load_options &load, std::string_view name, const char *value);

/// What the whole command line says against load mode, once it is read:
/// load options without --rate, options load mode does not take, objects
/// without {n} and the like. None when there is nothing.
usage_problem load_conflict(const client_options &options);

/// The line of a usage problem, as the note a usage error prints before the
/// usage text.
void note_load_problem(const usage_problem &problem, usage_note &note);
