// The command line's options, listed once: the letter, whether it takes a
// value, and its line in the usage text. The parser's letters and the usage
// text are both built from this table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct option_row {
    char letter;  // '\0' for an option that has only a long name
    bool takes_value;
    std::string_view usage_line;      // with its line feed; empty: not listed
    std::string_view long_name = {};  // typed after "--", whole; empty: none
};

/// In the order of the usage text; options added later go at its end, so
/// the lines before stay as they are.
inline constexpr std::array<option_row, 39> option_rows = {{
    {'P', true, "    -P file      PUT request.\n"},
    {'a', false, "    -a           Do NOT include Accept: header.\n"},
    {'r', false, "    -r           Force cache to reload URL.\n"},
    {'s', false, "    -s           Silent.  Do not print data to stdout.\n"},
    {'v', false, "    -v           Verbose. Print outgoing message to stderr.\n"},
    {'i', true, "    -i IMS       If-Modified-Since time (in Epoch seconds).\n"},
    {'h', true, "    -h host      Retrieve URL from cache on hostname.  Default is localhost.\n"},
    {'l', true, "    -l host      Specify a local IP address to bind to.  Default is none.\n"},
    {'p', true, "    -p port      Port number of cache.  Default is 3128.\n"},
    {'m', true, "    -m method    Request method, default is GET.\n"},
    {'t', true, "    -t count     Trace count cache-hops\n"},
    {'g', true,
     "    -g count     Ping mode, \"count\" iterations (0 to loop until interrupted).\n"},
    {'I', true, "    -I interval  Ping interval in seconds (default 1 second).\n"},
    {'H', true, "    -H 'string'  Extra headers to send. Use '\\n' for new lines.\n"},
    {'T', true, "    -T timeout   Timeout value (seconds) for read/write operations.\n"},
    {'4', false, "    -4           Use only IPv4 addresses of the cache.\n"},
    {'6', false, "    -6           Use only IPv6 addresses of the cache.\n"},
    {'D', false, "    -D           Ping mode: phase times, HTTP status and cache hit or miss.\n"},
    {'J', false,
     "    -J           Ping mode: one JSON object per exchange on stdout, then a summary.\n"},
    {'c', false, "    -c           Ping mode: report a failed exchange and go on.\n"},
    {'k', false, "    -k           Keep-alive: the reply ends at its framing, not at the close.\n"},
    {'G', false,
     "    -G           Ping mode: a histogram of the round-trip times after the summary.\n"},
    {'E', false,
     "    -E           Explain: the reply's age, freshness and cache layer on stderr.\n"},
    {'O', false,
     "    -O           Only if cached: the cache answers from its storage or with 504.\n"},
    {'Z', false, "    -Z           Purge the URL at each cache, then check that it is gone.\n"},
    {'?', false, ""},
    {'C', false,
     "    -C           Tunnel through the cache (CONNECT); TLS with the origin for https://.\n"},
    {'Q', false,
     "    -Q           Ping mode: keep one connection (and its tunnel and TLS) open.\n"},
    {'\0', true, "    --cacert FILE  Trust the PEM certificates in FILE, not the system's.\n",
     "cacert"},
    {'\0', false, "    --insecure   Do not verify the origin's certificate or name.\n", "insecure"},
    {'\0', true,
     "    --rate R     Load mode: R requests a second on a fixed schedule (0: closed loop).\n",
     "rate"},
    {'\0', true, "    --duration S Load mode: requests due for S seconds (default 10).\n",
     "duration"},
    {'\0', true, "    --requests N Load mode: N requests in all.\n", "requests"},
    {'\0', true, "    --connections N  Load mode: at most N kept connections (default 16).\n",
     "connections"},
    {'\0', true, "    --threads T  Load mode: up to T threads (default: the CPUs, at most 8).\n",
     "threads"},
    {'\0', true, "    --objects K  Load mode: {n} in the URL is an object from 1 to K.\n",
     "objects"},
    {'\0', true,
     "    --zipf S     Load mode: objects drawn by popularity exponent S (0: uniform).\n", "zipf"},
    {'\0', true, "    --urls FILE  Load mode: the URLs, one a line, drawn as --objects are.\n",
     "urls"},
    {'\0', true, "    --seed N     Load mode: the seed of the draws, for a run that repeats.\n",
     "seed"},
}};

/// The letters for getopt: each letter, with ':' after one that takes a value.
inline constexpr auto option_letters = [] {
    std::array<char, option_rows.size() * 2 + 1> letters{};
    std::size_t length = 0;
    for (const option_row &row : option_rows) {
        if (row.letter == '\0') continue;
        letters[length++] = row.letter;
        if (row.takes_value) letters[length++] = ':';
    }
    return letters;
}();
