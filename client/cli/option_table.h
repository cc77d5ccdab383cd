// The command line's options, listed once: each one's identity, letter, long
// name, value and line in the usage text. The parser's letters and long
// names, the usage text and its list of long names are all built from this
// table; what an option does is the parser's switch on its identity.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// Each option's identity, in the order of the table's rows.
enum class option_id {
    upload,
    no_accept,
    reload,
    silent,
    verbose,
    if_modified_since,
    host,
    local,
    port,
    method,
    trace_hops,
    ping,
    interval,
    header,
    timeout,
    ipv4,
    ipv6,
    details,
    json,
    continue_on_failure,
    keep_alive,
    histogram,
    explain,
    only_if_cached,
    purge,
    usage,
    tunnel,
    keep_connection,
    cacert,
    insecure,
    color,
    fail,
    expect_status,
    max_time,
    nagios,
    warning,
    critical,
    stat,
    warning_loss,
    critical_loss,
    min_hits,
    expect_cache,
    expect_layer,
    max_age,
    min_ttl,
    certificate_days,
    metrics,
    metrics_every,
};

struct option_row {
    option_id id;
    char letter;                  // '\0' for an option that has only a long name
    std::string_view long_name;   // typed after "--", in full; empty: none
    std::string_view value;       // the value's name in the usage text; empty: takes none
    std::string_view needs;       // what a missing value is: "--cacert needs a file"
    std::string_view usage_line;  // with its line feed; empty: not listed

    constexpr bool takes_value() const { return !value.empty(); }
};

/// In the order of the usage text; options added later go at its end, so
/// the lines before stay as they are.
inline constexpr std::array<option_row, 48> option_rows = {{
    {option_id::upload, 'P', "upload", "FILE", "a file", "    -P file      PUT request.\n"},
    {option_id::no_accept,
     'a',
     "no-accept",
     {},
     {},
     "    -a           Do NOT include Accept: header.\n"},
    {option_id::reload, 'r', "reload", {}, {}, "    -r           Force cache to reload URL.\n"},
    {option_id::silent,
     's',
     "silent",
     {},
     {},
     "    -s           Silent.  Do not print data to stdout.\n"},
    {option_id::verbose,
     'v',
     "verbose",
     {},
     {},
     "    -v           Verbose. Print outgoing message to stderr.\n"},
    {option_id::if_modified_since, 'i', "if-modified-since", "T", "a time",
     "    -i IMS       If-Modified-Since time (in Epoch seconds).\n"},
    {option_id::host, 'h', "host", "LIST", "a cache or a list of caches",
     "    -h host      Retrieve URL from cache on hostname.  Default is localhost.\n"},
    {option_id::local, 'l', "local", "HOST", "a local address",
     "    -l host      Specify a local IP address to bind to.  Default is none.\n"},
    {option_id::port, 'p', "port", "N", "a port",
     "    -p port      Port number of cache.  Default is 3128.\n"},
    {option_id::method, 'm', "method", "M", "a method",
     "    -m method    Request method, default is GET.\n"},
    {option_id::trace_hops, 't', "trace-hops", "N", "a count",
     "    -t count     Trace count cache-hops\n"},
    {option_id::ping, 'g', "ping", "COUNT", "a count",
     "    -g count     Ping mode, \"count\" iterations (0 to loop until interrupted).\n"},
    {option_id::interval, 'I', "interval", "S", "a number of seconds",
     "    -I interval  Ping interval in seconds (default 1 second).\n"},
    {option_id::header, 'H', "header", "TEXT", "header lines",
     "    -H 'string'  Extra headers to send. Use '\\n' for new lines.\n"},
    {option_id::timeout, 'T', "timeout", "S", "a number of seconds",
     "    -T timeout   Timeout value (seconds) for read/write operations.\n"},
    {option_id::ipv4,
     '4',
     "ipv4",
     {},
     {},
     "    -4           Use only IPv4 addresses of the cache.\n"},
    {option_id::ipv6,
     '6',
     "ipv6",
     {},
     {},
     "    -6           Use only IPv6 addresses of the cache.\n"},
    {option_id::details,
     'D',
     "details",
     {},
     {},
     "    -D           Ping mode: phase times, HTTP status and cache hit or miss.\n"},
    {option_id::json,
     'J',
     "json",
     {},
     {},
     "    -J           Ping mode: one JSON object per exchange on stdout, then a summary.\n"},
    {option_id::continue_on_failure,
     'c',
     "continue",
     {},
     {},
     "    -c           Ping mode: report a failed exchange and go on.\n"},
    {option_id::keep_alive,
     'k',
     "keep-alive",
     {},
     {},
     "    -k           Keep-alive: the reply ends at its framing, not at the close.\n"},
    {option_id::histogram,
     'G',
     "histogram",
     {},
     {},
     "    -G           Ping mode: a histogram of the round-trip times after the summary.\n"},
    {option_id::explain,
     'E',
     "explain",
     {},
     {},
     "    -E           Explain: the reply's age, freshness and cache layer on stderr.\n"},
    {option_id::only_if_cached,
     'O',
     "only-if-cached",
     {},
     {},
     "    -O           Only if cached: the cache answers from its storage or with 504.\n"},
    {option_id::purge,
     'Z',
     "purge",
     {},
     {},
     "    -Z           Purge the URL at each cache, then check that it is gone.\n"},
    // The usage text asked for; --help is its long form, alone.
    {option_id::usage, '?', {}, {}, {}, {}},
    {option_id::tunnel,
     'C',
     "tunnel",
     {},
     {},
     "    -C           Tunnel through the cache (CONNECT); TLS with the origin for https://.\n"},
    {option_id::keep_connection,
     'Q',
     "keep-connection",
     {},
     {},
     "    -Q           Ping mode: keep one connection (and its tunnel and TLS) open.\n"},
    {option_id::cacert, '\0', "cacert", "FILE", "a file",
     "    --cacert FILE  Trust the PEM certificates in FILE, not the system's.\n"},
    {option_id::insecure,
     '\0',
     "insecure",
     {},
     {},
     "    --insecure   Do not verify the origin's certificate or name.\n"},
    {option_id::color, '\0', "color", "WHEN", "auto, always or never",
     "    --color WHEN  Colour failures, misses and HTTP errors: auto, always, never.\n"},
    {option_id::fail,
     '\0',
     "fail",
     {},
     {},
     "    --fail       An HTTP status of 400 or more fails the exchange.\n"},
    {option_id::expect_status, '\0', "expect-status", "LIST", "a list of statuses",
     "    --expect-status LIST  Any status but these (200,304 or 200-299) fails it.\n"},
    {option_id::max_time, '\0', "max-time", "S", "a number of seconds",
     "    --max-time S  A deadline for the whole run, in seconds.\n"},
    {option_id::nagios,
     '\0',
     "nagios",
     {},
     {},
     "    --nagios     A check for Nagios or Icinga: one status line, exit 0 to 3.\n"},
    {option_id::warning, '\0', "warning", "RANGE", "a range",
     "    --warning RANGE  --nagios: WARNING when the time (ms) is outside RANGE.\n"},
    {option_id::critical, '\0', "critical", "RANGE", "a range",
     "    --critical RANGE  --nagios: CRITICAL when the time (ms) is outside RANGE.\n"},
    {option_id::stat, '\0', "stat", "NAME", "a statistic",
     "    --stat NAME  --nagios: the series' time checked: p50, p90, p99, avg or max.\n"},
    {option_id::warning_loss, '\0', "warning-loss", "RANGE", "a range",
     "    --warning-loss RANGE  --nagios: WARNING when the failed percent is outside.\n"},
    {option_id::critical_loss, '\0', "critical-loss", "RANGE", "a range",
     "    --critical-loss RANGE  --nagios: CRITICAL when the failed percent is outside.\n"},
    {option_id::min_hits, '\0', "min-hits", "W[,C]", "a percent",
     "    --min-hits W[,C]  --nagios: WARNING (CRITICAL) below W (C) percent of hits.\n"},
    {option_id::expect_cache, '\0', "expect-cache", "VERDICT", "a verdict",
     "    --expect-cache VERDICT  --nagios: CRITICAL for another verdict (hit, miss...).\n"},
    {option_id::expect_layer, '\0', "expect-layer", "NAME", "a layer's name",
     "    --expect-layer NAME  --nagios: CRITICAL when another layer answered.\n"},
    {option_id::max_age, '\0', "max-age", "S", "a number of seconds",
     "    --max-age S  --nagios: WARNING when the reply's age is above S seconds.\n"},
    {option_id::min_ttl, '\0', "min-ttl", "S", "a number of seconds",
     "    --min-ttl S  --nagios: WARNING when the reply's ttl is below S seconds.\n"},
    {option_id::certificate_days, '\0', "certificate-days", "W[,C]", "a number of days",
     "    --certificate-days W[,C]  --nagios with -C: the origin's certificate days left.\n"},
    {option_id::metrics, '\0', "metrics", "FILE", "a file",
     "    --metrics FILE  Prometheus metrics written to FILE at the end (and while -g runs).\n"},
    {option_id::metrics_every, '\0', "metrics-every", "S", "a number of seconds",
     "    --metrics-every S  Ping mode: write the metrics every S seconds (default 15).\n"},
}};

// Each row sits at its identity's place, so an identity names one row.
static_assert([] {
    for (std::size_t i = 0; i < option_rows.size(); ++i)
        if (static_cast<std::size_t>(option_rows[i].id) != i) return false;
    return true;
}());

/// The row of an option's identity.
constexpr const option_row &row_of(option_id id) {
    return option_rows[static_cast<std::size_t>(id)];
}

/// The letters for getopt: each letter, with ':' after one that takes a value.
/// Not '?', which getopt returns for a letter it refuses: -? comes as that.
inline constexpr auto option_letters = [] {
    std::array<char, option_rows.size() * 2 + 1> letters{};
    std::size_t length = 0;
    for (const option_row &row : option_rows) {
        if (row.letter == '\0' || row.letter == '?') continue;
        letters[length++] = row.letter;
        if (row.takes_value()) letters[length++] = ':';
    }
    return letters;
}();
