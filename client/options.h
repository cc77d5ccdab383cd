// The run settings, filled once from the command line and read-only after.
#pragma once

#include <array>
#include <cstdint>

/// Size of every text buffer of the client (URL, extra headers, request head).
inline constexpr std::size_t text_buffer_size = 5120;

using text_buffer = std::array<char, text_buffer_size>;

inline constexpr int default_cache_port = 3128;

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
    int ping_interval_ms = 1000;
    const char *upload_path = nullptr;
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
