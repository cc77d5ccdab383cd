// The run settings, filled once from the command line and read-only after.
#pragma once

#include <array>
#include <cstdint>

/// Size of every text buffer of the client (URL, extra headers, request head).
inline constexpr std::size_t text_buffer_size = 5120;

using text_buffer = std::array<char, text_buffer_size>;

inline constexpr int default_cache_port = 3128;

/// The largest -T: its milliseconds, with the alarm's slack, still fit the
/// platform's int-sized waits.
inline constexpr unsigned max_transfer_limit = 2'000'000;

/// Which address families of the cache's name are tried.
enum class address_choice { any, ipv4_only, ipv6_only };

struct client_options {
    text_buffer url{};
    const char *method = "GET";
    const char *cache_host = "localhost";
    int cache_port = default_cache_port;
    const char *bind_host = nullptr;
    text_buffer extra_headers{};
    std::int64_t if_modified_since = 0;  // 0: no If-Modified-Since line
    int max_forwards = -1;               // below 0: no Max-Forwards line
    bool force_reload = false;
    bool omit_accept = false;
    bool keep_alive = false;
    bool print_body = true;
    int verbosity = 0;
    bool ping_mode = false;
    int ping_count = 0;  // 0: until interrupted
    std::int64_t ping_interval_us = 1'000'000;
    const char *upload_path = nullptr;
    unsigned transfer_limit_s = 0;  // -T; 0: the default limit (120 seconds)
    address_choice families = address_choice::any;
    bool ping_details = false;         // -D: phases, status and cache on each report line
    bool ping_json = false;            // -J: JSON Lines on standard output
    bool continue_on_failure = false;  // -c: a failed exchange does not end the series
};

/// The settings of this run.
extern client_options options;

/// Fills `settings` from the command line: URL, options and the "mgr:"
/// shorthand. Ends the process with the usage text (status 1) on a usage
/// error, or with a message (status 1) when a text does not fit its buffer.
void parse_command_line(int argc, char **argv, client_options &settings);

/// The decimal value at the start of `text` after leading white space, 0 when
/// there is none; values beyond the range of int saturate.
int decimal_value(const char *text);
