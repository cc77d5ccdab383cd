#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "chars.h"
#include "messages.h"
#include "option_table.h"
#include "text_slice.h"

namespace {

// Reads an optionally signed decimal number after leading white space, the
// way the C library's conversions do, but without their overflow: the
// magnitude stops growing far beyond the range of int. False when no digit
// is there.
bool read_decimal(const char *text, long long &value, const char **end = nullptr) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude < 1'000'000'000'000LL) magnitude = magnitude * 10 + (*text - '0');
    }
    value = negative ? -magnitude : magnitude;
    if (end != nullptr) *end = text;
    return true;
}

int clamp_to_int(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// An interval of seconds with up to three decimals ("0.2", "1.5", "2"), as
// microseconds; further decimals are dropped. 0 when there is no number.
std::int64_t interval_us(const char *text) {
    while (is_space(*text)) ++text;
    if (*text == '-') return 0;  // no interval, "-0.5" included
    long long whole = 0;
    // Without digits before the point (".5") the fraction follows the sign.
    const char *rest = text + (*text == '+');
    const bool has_whole = read_decimal(text, whole, &rest);
    text = rest;
    long long thousandths = 0;
    bool has_fraction = false;
    if (*text == '.') {
        ++text;
        for (int digit = 0; digit < 3; ++digit) {
            thousandths *= 10;
            if (*text >= '0' && *text <= '9') {
                thousandths += *text++ - '0';
                has_fraction = true;
            }
        }
    }
    if (!has_whole && !has_fraction) return 0;
    // Far beyond any interval the caller accepts; kept clear of overflow.
    if (whole > INT_MAX) return std::int64_t{INT_MAX} * 1'000'000;
    return whole * 1'000'000 + thousandths * 1000;
}

// A time limit: a whole number of seconds from 1 up, nothing else.
bool read_limit(const char *text, unsigned &seconds) {
    if (*text == '\0') return false;
    unsigned long long value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > max_transfer_limit) return false;
    }
    if (value == 0) return false;
    seconds = static_cast<unsigned>(value);
    return true;
}

// Each typed backslash-n becomes a carriage return and a line feed; the
// length stays the same, so one pass finds every pair.
bool set_extra_headers(text_buffer &headers, const char *text) {
    const std::size_t length = std::strlen(text);
    if (length == 0) return true;
    if (length >= headers.size()) return false;
    std::memcpy(headers.data(), text, length + 1);
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (headers[i] == '\\' && headers[i + 1] == 'n') {
            headers[i] = '\r';
            headers[i + 1] = '\n';
            ++i;
        }
    }
    return true;
}

// "mgr:NAME" becomes "cache_object://HOST/NAME", with the host of the first
// cache -h names; each further cache gets its own when the run is readied.
bool apply_manager_shorthand(client_options &settings, const char *url) {
    if (std::strncmp(url, "mgr:", 4) != 0) return true;
    settings.manager_page = url + 4;
    return manager_url(settings.caches.entries[0].host, settings.manager_page, settings.url);
}

// Whether the hosts of a list fit the run's copies of them; the one host
// without a port goes to the resolver as typed, whatever its length.
bool hosts_fit(const cache_list &list) {
    if (is_plain_host(list)) return true;
    for (std::size_t i = 0; i < list.count; ++i)
        if (list.entries[i].host.size() > max_listed_host) return false;
    return true;
}

// Applies an option that takes no value; false for any other letter.
bool apply_flag(client_options &settings, int letter) {
    switch (letter) {
        case 'a':
            settings.omit_accept = true;
            break;
        case 'k':
            settings.keep_alive = true;
            break;
        case 'r':
            settings.force_reload = true;
            break;
        case 's':
            settings.print_body = false;
            break;
        case 'v':
            ++settings.verbosity;
            break;
        case '4':
            settings.families = family_choice::ipv4_only;
            break;
        case '6':
            settings.families = family_choice::ipv6_only;
            break;
        case 'D':
            settings.ping_details = true;
            break;
        case 'J':
            settings.ping_json = true;
            break;
        case 'c':
            settings.continue_on_failure = true;
            break;
        case 'G':
            settings.ping_histogram = true;
            break;
        case 'E':
            settings.explain = true;
            break;
        case 'O':
            settings.only_if_cached = true;
            break;
        case 'Z':
            settings.purge = true;
            break;
        case 'C':
            settings.tunnel = true;
            break;
        case 'Q':
            // Each reply must end at its framing for the connection to serve the next.
            settings.keep_connection = true;
            settings.keep_alive = true;
            break;
        default:
            return false;
    }
    return true;
}

// Applies one option; a problem stops the parse.
parse_problem apply_option(client_options &settings, int letter, const char *value) {
    if (apply_flag(settings, letter)) return parse_problem::none;
    long long number = 0;
    switch (letter) {
        case 'h':
            settings.cache_host = value;
            break;
        case 'l':
            settings.bind_host = value;
            break;
        case 'P':
            settings.upload_path = value;
            break;
        case 'i':
            settings.if_modified_since = read_decimal(value, number) ? number : 0;
            break;
        case 'm':
            settings.method = value;
            settings.method_given = true;
            break;
        case 'p':
            if (read_decimal(value, number)) {
                // A port beyond 16 bits would silently reach another port.
                if (number > 65535) return parse_problem::usage;
                settings.cache_port = clamp_to_int(number);
            }
            if (settings.cache_port <= 0) settings.cache_port = default_cache_port;
            break;
        case 't':
            settings.method = "TRACE";
            settings.method_given = true;
            settings.max_forwards = decimal_value(value);
            break;
        case 'g':
            settings.ping_mode = true;
            settings.ping_count = decimal_value(value);
            settings.print_body = false;
            break;
        case 'I': {
            // Under a millisecond, or milliseconds that do not fit an int,
            // is a usage error.
            const std::int64_t microseconds = interval_us(value);
            if (microseconds < 1000 || microseconds / 1000 > INT_MAX) return parse_problem::usage;
            settings.ping_interval_us = microseconds;
            break;
        }
        case 'T':
            if (!read_limit(value, settings.transfer_limit_s)) return parse_problem::usage;
            break;
        case 'H':
            if (!set_extra_headers(settings.extra_headers, value))
                return parse_problem::headers_too_long;
            break;
        default:
            return parse_problem::usage;
    }
    return parse_problem::none;
}

// getopt_long's code of a long-only option: past every letter.
constexpr int long_code_base = 256;

constexpr std::size_t long_option_count = [] {
    std::size_t count = 0;
    for (const option_row &row : option_rows) count += row.long_name.empty() ? 0 : 1;
    return count;
}();

// The long names for getopt_long, ended by an empty entry.
constexpr auto long_options = [] {
    std::array<option, long_option_count + 1> options{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < option_rows.size(); ++i) {
        const option_row &row = option_rows[i];
        if (row.long_name.empty()) continue;
        options[length++] = {row.long_name.data(),
                             row.takes_value ? required_argument : no_argument, nullptr,
                             long_code_base + static_cast<int>(i)};
    }
    return options;
}();

parse_problem apply_long_option(client_options &settings, const option_row &row,
                                const char *value) {
    if (is_load_option(row.long_name)) {
        settings.load.problem = apply_load_option(settings.load, row.long_name, value);
        return settings.load.problem ? parse_problem::load_usage : parse_problem::none;
    }
    if (row.long_name == "cacert") settings.ca_file = value;
    if (row.long_name == "insecure") settings.insecure = true;
    return parse_problem::none;
}

// Whether the word getopt_long just took names the long option `row` in
// full: an abbreviation was an unknown option before the name existed, and
// stays one.
bool typed_in_full(char **argv, const option_row &row) {
    // A value in the next word leaves optarg at that word.
    const char *word =
        row.takes_value && optarg == argv[optind - 1] ? argv[optind - 2] : argv[optind - 1];
    const std::string_view typed(word);
    const std::string_view name = slice(typed, 2, typed.find('=') - 2);
    return slice(typed, 0, 2) == "--" && name == row.long_name;
}

// What getopt said of an unknown option before long names existed: a
// long-looking word was a cluster whose first letter, '-', is unknown.
void complain_of_option(const char *program, int letter, bool missing_value) {
    if (missing_value)
        report("%s: option requires an argument -- '%c'\n", program, letter);
    else
        report("%s: invalid option -- '%c'\n", program, letter);
}

}  // namespace

int decimal_value(const char *text) {
    long long value = 0;
    return read_decimal(text, value) ? clamp_to_int(value) : 0;
}

parse_problem parse_command_line(int argc, char **argv, client_options &settings) {
    if (argc < 2) return parse_problem::usage;

    // The URL is the last argument whatever the options; it is taken as typed.
    const char *url = argv[argc - 1];
    if (url[0] == '-') return parse_problem::usage;
    const std::size_t url_length = std::strlen(url);
    if (url_length >= settings.url.size()) return parse_problem::url_too_long;
    std::memcpy(settings.url.data(), url, url_length + 1);

    // The messages are the tool's own, so that what getopt printed before
    // long names existed stays word for word.
    opterr = 0;
    constexpr int nothing_wrong = -1;
    for (;;) {
        optopt = nothing_wrong;
        const int letter =
            getopt_long(argc, argv, option_letters.data(), long_options.data(), nullptr);
        if (letter == -1) break;
        if (letter >= long_code_base) {
            const option_row &row = option_rows[static_cast<std::size_t>(letter - long_code_base)];
            if (!typed_in_full(argv, row)) {
                complain_of_option(argv[0], '-', false);
                return parse_problem::usage;
            }
            const parse_problem problem = apply_long_option(settings, row, optarg);
            if (problem != parse_problem::none) return problem;
            continue;
        }
        if (letter == '?' && optopt != nothing_wrong) {
            // 0 or a long code: a long name unknown, cut short or misused.
            const bool is_letter = optopt > 0 && optopt < long_code_base;
            bool missing_value = false;
            for (const option_row &row : option_rows)
                missing_value =
                    missing_value || (is_letter && row.letter == optopt && row.takes_value);
            complain_of_option(argv[0], is_letter ? optopt : '-', missing_value);
            return parse_problem::usage;
        }
        const parse_problem problem = apply_option(settings, letter, optarg);
        if (problem != parse_problem::none) return problem;
    }
    if (!read_cache_list(settings.cache_host, settings.caches) || !hosts_fit(settings.caches))
        return parse_problem::usage;
    // A purge and its check are one exchange each: no series, no upload.
    if (settings.purge && (settings.ping_mode || settings.upload_path != nullptr))
        return parse_problem::usage;
    settings.load.problem = load_conflict(settings);
    if (settings.load.problem) return parse_problem::load_usage;
    // JSON Lines need ping mode's measuring; alone, -J measures one exchange.
    if (settings.ping_json && !settings.ping_mode && !settings.purge) {
        settings.ping_mode = true;
        settings.ping_count = 1;
        settings.print_body = false;
    }
    return apply_manager_shorthand(settings, url) ? parse_problem::none
                                                  : parse_problem::url_too_long;
}

bool manager_url(std::string_view host, const char *name, text_buffer &url) {
    const bool bracket =
        !host.empty() && host.front() != '[' && host.find(':') != std::string_view::npos;
    const int length =
        std::snprintf(url.data(), url.size(), "cache_object://%s%.*s%s/%s", bracket ? "[" : "",
                      static_cast<int>(host.size()), host.data(), bracket ? "]" : "", name);
    return length >= 0 && static_cast<std::size_t>(length) < url.size();
}

request_settings request_settings_for(const client_options &settings,
                                      std::optional<std::int64_t> content_length) {
    request_settings request;
    request.method = settings.method;
    request.url = settings.url.data();
    request.force_reload = settings.force_reload;
    request.content_length = content_length;
    request.omit_accept = settings.omit_accept;
    request.if_modified_since = settings.if_modified_since;
    request.max_forwards = settings.max_forwards;
    request.keep_alive = keep_alive_line_for(settings.keep_alive, settings.cache_port);
    request.only_if_cached = settings.only_if_cached;
    request.extra_headers = settings.extra_headers.data();
    return request;
}
