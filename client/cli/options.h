// The run settings, filled once from the command line and read-only after.
#pragma once

#include <cstdint>

#include "cache_connection.h"
#include "cache_list.h"
#include "check_judgement.h"
#include "key_colour.h"
#include "load_options.h"
#include "option_values.h"
#include "progress_line.h"
#include "request.h"
#include "status_list.h"

inline constexpr int default_cache_port = 3128;

/// The largest -T: its milliseconds, with the alarm's slack, still fit the
/// platform's int-sized waits.
inline constexpr unsigned max_transfer_limit = 2'000'000;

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
    unsigned transfer_limit_s = 0;  // -T; 0: the default limit
    family_choice families = family_choice::any;
    bool ping_details = false;           // -D: phases, status and cache on each report line
    bool ping_json = false;              // -J: JSON Lines on standard output
    bool continue_on_failure = false;    // -c: a failed exchange does not end the series
    bool ping_histogram = false;         // -G: a histogram of the totals after the summary
    bool explain = false;                // -E: the reply's cache facts on standard error
    bool only_if_cached = false;         // -O: Cache-Control: only-if-cached
    cache_list caches;                   // -h read as a list; hosts point into its text
    bool method_given = false;           // -m or -t set the method
    bool purge = false;                  // -Z: purge at each cache, then check
    const char *manager_page = nullptr;  // "mgr:NAME": NAME, for each cache's own URL
    bool tunnel = false;                 // -C: through the cache's CONNECT tunnel to the origin
    bool keep_connection = false;        // -Q: one connection across the series
    const char *ca_file = nullptr;       // --cacert: the certificates TLS trusts instead
    bool insecure = false;               // --insecure: TLS checks neither certificate nor name
    colour_when colour = colour_when::automatic;  // --color: key words of ping lines
    // Monitoring. A status of 400 or more (--fail), or one not listed
    // (--expect-status), fails the exchange.
    bool fail_on_error = false;
    std::optional<status_list> expect_status;
    std::int64_t max_time_us = 0;                // --max-time: the run's deadline; 0: none
    bool nagios = false;                         // --nagios: a check's output and exit status
    check_thresholds thresholds;                 // what --nagios judges against
    const char *metrics_path = nullptr;          // --metrics FILE
    std::int64_t metrics_every_us = 15'000'000;  // --metrics-every in ping mode
    load_options load;                           // --rate and the options of load mode
    const char *proxy_user = nullptr;  // --proxy-user: USER:PASSWORD, or USER with the file
    const char *proxy_password_file = nullptr;  // --proxy-password-file: the password's file
    bool http11 = false;                        // --http1.1: requests in HTTP/1.1
    progress_when progress =
        progress_when::automatic;  // --progress or --no-progress, the last given
};

/// What stopped the command line from being read.
enum class parse_problem {
    none,
    usage,             // the note's line, then the usage text, status 1
    url_too_long,      // the URL (or what "mgr:" makes of it) does not fit
    headers_too_long,  // the -H text does not fit
};

/// Fills `settings` from the command line: URL, options and the "mgr:"
/// shorthand; stops at the first problem. For a usage error, `note` gets
/// the line that says what is wrong (none when -? asked for the usage text).
parse_problem parse_command_line(int argc, char **argv, client_options &settings, usage_note &note);

/// The keep-alive line for a cache on `port`: one on port 80 is taken for
/// an origin, which knows no proxy line.
constexpr keep_alive_line keep_alive_line_for(bool keep_alive, int port) {
    if (!keep_alive) return keep_alive_line::none;
    return port == 80 ? keep_alive_line::connection : keep_alive_line::proxy_connection;
}

/// The manager page URL "cache_object://HOST/NAME" for the cache on `host`
/// (an IPv6 literal gets the brackets a URL needs) into `url`; false when it
/// does not fit.
bool manager_url(std::string_view host, const char *name, text_buffer &url);

/// The head's settings for these options, with `content_length` for an upload.
request_settings request_settings_for(const client_options &settings,
                                      std::optional<std::int64_t> content_length);
