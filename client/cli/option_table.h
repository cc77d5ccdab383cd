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
    progress,
    no_progress,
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
inline constexpr std::array<option_row, 33> option_rows = {{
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
    {option_id::progress,
     '\0',
     "progress",
     {},
     {},
     "    --progress   Show a progress meter on a long reply, wherever stderr goes.\n"},
    {option_id::no_progress,
     '\0',
     "no-progress",
     {},
     {},
     "    --no-progress  Show no progress meter, even on a terminal.\n"},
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
