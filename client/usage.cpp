/*
 * Prints the command-line help, either to a stream the caller picks or to standard error before
 * ending the process with status 1. The text is one format string, so the program name and the
 * default port are filled in at print time.
 */
#include "usage.h"

#include <cstdio>
#include <cstdlib>

#include "options.h"

void print_usage(std::FILE *stream, const char *program) {
    // The string holds two conversions, %s in the first line and %d in the -p line, matched in
    // that order by the two arguments at the end; a literal percent sign added to the text must be
    // written %%.
    std::fprintf(
        stream,
        "Usage: %s [-arsv] [-i IMS] [-h remote host] [-l local host] [-p port] [-m method] "
        "[-t count] [-I ping-interval] [-H 'strings'] [-T timeout] url\n"
        "Options:\n"
        "    -P file      PUT request.\n"
        "    -a           Do NOT include Accept: header.\n"
        "    -r           Force cache to reload URL.\n"
        "    -s           Silent.  Do not print data to stdout.\n"
        "    -v           Verbose. Print outgoing message to stderr.\n"
        "    -i IMS       If-Modified-Since time (in Epoch seconds).\n"
        "    -h host      Retrieve URL from cache on hostname.  Default is localhost.\n"
        "    -l host      Specify a local IP address to bind to.  Default is none.\n"
        "    -p port      Port number of cache.  Default is %d.\n"
        "    -m method    Request method, default is GET.\n"
        "    -t count     Trace count cache-hops\n"
        "    -g count     Ping mode, \"count\" iterations (0 to loop until interrupted).\n"
        "    -I interval  Ping interval in seconds (default 1 second).\n"
        "    -H 'string'  Extra headers to send. Use '\\n' for new lines.\n"
        "    -T timeout   Timeout value (seconds) for read/write operations.\n"
        "    -4           Use only IPv4 addresses of the cache.\n"
        "    -6           Use only IPv6 addresses of the cache.\n"
        "    -D           Ping mode: phase times, HTTP status and cache hit or miss.\n"
        "    -J           Ping mode: one JSON object per exchange on stdout, then a summary.\n"
        "    -c           Ping mode: report a failed exchange and go on.\n",
        program, default_cache_port);
}

void usage_exit(const char *program) {
    // Standard error keeps the help out of reply data that goes to stdout.
    print_usage(stderr, program);
    std::exit(1);
}
