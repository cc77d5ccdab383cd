#include "options.h"

#include <getopt.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "monitoring_options.h"
#include "option_table.h"
#include "text_slice.h"
#include "usage.h"

namespace {

// What the parse knows besides the settings: the note of a usage error, and
// how each option was last given, for the checks after the options.
struct parse_state {
    client_options &settings;
    usage_note &note;
    const char *url;                                // the last argument
    std::array<given_option, option_count> last{};  // row nullptr: not given
    given_option took_url{};                        // the option whose value the last argument was
};

int clamp_to_int(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// "-P", "-a", ...: each row's letter as messages name it.
constexpr auto letter_names = [] {
    std::array<std::array<char, 3>, option_count> names{};
    for (std::size_t i = 0; i < option_count; ++i) names[i] = {'-', option_rows[i].letter};
    return names;
}();

// Each typed backslash-n becomes a carriage return and a line feed; the
// length stays the same, so one pass finds every pair. A text that does not
// end its last line gets the line end, or the head would lack its empty
// line and the cache would wait for the rest; when that does not fit, no
// head with the text fits either, and the head is refused as too long.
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
    if (headers[length - 1] != '\n' && length + 2 < headers.size())
        std::memcpy(headers.data() + length, "\r\n", 3);
    return true;
}

// "mgr:NAME" becomes "cache_object://HOST/NAME", with the host of the first
// cache -h names; each further cache gets its own when the run is readied.
bool apply_manager_shorthand(client_options &settings, const char *url) {
    if (std::strncmp(url, "mgr:", 4) != 0) return true;
    settings.manager_page = url + 4;
    return manager_url(settings.caches.entries[0].host, settings.manager_page, settings.url);
}

parse_problem refuse(parse_state &state, const given_option &given, const char *rule) {
    refuse_value(state.note, given, rule);
    return parse_problem::usage;
}

// --color: one of its three words, in full.
parse_problem read_colour(parse_state &state, const given_option &given) {
    const std::string_view word = given.value;
    constexpr std::array<std::pair<std::string_view, colour_when>, 3> words = {{
        {"auto", colour_when::automatic},
        {"always", colour_when::always},
        {"never", colour_when::never},
    }};
    for (const auto &[name, when] : words) {
        if (word != name) continue;
        state.settings.colour = when;
        return parse_problem::none;
    }
    return refuse(state, given, "auto, always or never");
}

// -p: a port beyond 16 bits would silently reach another port; 0 and below
// mean the default, and text that is no number at all leaves the port as
// it was.
parse_problem read_port(parse_state &state, const given_option &given) {
    const integer_text port = read_integer_text(given.value);
    if (port.form == number_form::trailing ||
        (port.form == number_form::whole && port.value > 65535))
        return refuse(state, given, "a port is 1 to 65535");
    int &cache_port = state.settings.cache_port;
    if (port.form == number_form::whole) cache_port = clamp_to_int(port.value);
    if (cache_port <= 0) cache_port = default_cache_port;
    return parse_problem::none;
}

// -i: text that is no number at all sends no If-Modified-Since, as 0 does.
parse_problem read_if_modified_since(parse_state &state, const given_option &given) {
    const integer_text time = read_integer_text(given.value);
    if (time.form == number_form::trailing)
        return refuse(state, given, "the time is a whole number of seconds since the epoch");
    state.settings.if_modified_since = time.form == number_form::whole ? time.value : 0;
    return parse_problem::none;
}

// -t and -g: any whole number, saturated to an int.
parse_problem read_count(parse_state &state, const given_option &given, const char *rule,
                         int &count) {
    const integer_text read = read_integer_text(given.value);
    if (read.form != number_form::whole) return refuse(state, given, rule);
    count = clamp_to_int(read.value);
    return parse_problem::none;
}

parse_problem read_interval(parse_state &state, const given_option &given) {
    // Milliseconds that fit an int; decimals past the third are dropped.
    constexpr seconds_rule rule{
        1000, std::int64_t{INT_MAX} * 1000 + 999, "the interval is a number of seconds",
        "the interval is at least 0.001 s", "the interval is at most 2147483.647 s"};
    std::int64_t microseconds = 0;
    if (!read_seconds(given, rule, microseconds, state.note)) return parse_problem::usage;
    state.settings.ping_interval_us = microseconds - microseconds % 1000;
    return parse_problem::none;
}

parse_problem read_timeout(parse_state &state, const given_option &given) {
    static_assert(max_transfer_limit == 2'000'000, "the rule names the largest -T");
    constexpr integer_rule rule{.low = 1,
                                .high = max_transfer_limit,
                                .words = "the timeout is 1 to 2000000 whole seconds",
                                .digits_only = true};
    long long seconds = 0;
    if (!read_integer(given, rule, seconds, state.note)) return parse_problem::usage;
    state.settings.transfer_limit_s = static_cast<unsigned>(seconds);
    return parse_problem::none;
}

// Sets a field: each case of the switches below is one line.
template <typename T>
parse_problem set(T &field, T value) {
    field = value;
    return parse_problem::none;
}

// --progress or --no-progress: the last one given counts.
parse_problem set_progress(client_options &settings, option_id id) {
    settings.progress = id == option_id::progress ? progress_when::always : progress_when::never;
    return parse_problem::none;
}

// -H: the extra header lines, which must fit.
parse_problem read_headers(client_options &settings, const given_option &given) {
    return set_extra_headers(settings.extra_headers, given.value) ? parse_problem::none
                                                                  : parse_problem::headers_too_long;
}

// Applies an option that takes no value.
// One case a line for each option: the switch is as long as the option
// table, and names every id so that the build asks for a new one here.
// NOLINTNEXTLINE(readability-function-size)
parse_problem apply_flag(client_options &settings, option_id id) {
    switch (id) {
        case option_id::no_accept:
            return set(settings.omit_accept, true);
        case option_id::reload:
            return set(settings.force_reload, true);
        case option_id::silent:
            return set(settings.print_body, false);
        case option_id::verbose:
            return set(settings.verbosity, settings.verbosity + 1);
        case option_id::ipv4:
            return set(settings.families, family_choice::ipv4_only);
        case option_id::ipv6:
            return set(settings.families, family_choice::ipv6_only);
        case option_id::details:
            return set(settings.ping_details, true);
        case option_id::json:
            return set(settings.ping_json, true);
        case option_id::continue_on_failure:
            return set(settings.continue_on_failure, true);
        case option_id::keep_alive:
            return set(settings.keep_alive, true);
        case option_id::histogram:
            return set(settings.ping_histogram, true);
        case option_id::explain:
            return set(settings.explain, true);
        case option_id::only_if_cached:
            return set(settings.only_if_cached, true);
        case option_id::purge:
            return set(settings.purge, true);
        case option_id::tunnel:
            return set(settings.tunnel, true);
        case option_id::keep_connection:
            // Each reply must end at its framing for the connection to serve the next.
            settings.keep_alive = true;
            return set(settings.keep_connection, true);
        case option_id::insecure:
            return set(settings.insecure, true);
        case option_id::fail:
            return set(settings.fail_on_error, true);
        case option_id::nagios:
            settings.print_body = false;  // a check prints its line, not the reply
            return set(settings.nagios, true);
        case option_id::http11:
            return set(settings.http11, true);
        case option_id::progress:
        case option_id::no_progress:
            return set_progress(settings, id);
        case option_id::load_send_stamps:
            // A flag of load mode's: it cannot be refused, but it marks a
            // load option given, which only --rate may take.
            apply_load_option(settings.load, "send-stamps", nullptr);
            return parse_problem::none;
        case option_id::usage:
            return parse_problem::usage;  // asked for: no note
        // Options that take a value: apply_value.
        case option_id::upload:
        case option_id::if_modified_since:
        case option_id::host:
        case option_id::local:
        case option_id::port:
        case option_id::method:
        case option_id::trace_hops:
        case option_id::ping:
        case option_id::interval:
        case option_id::header:
        case option_id::timeout:
        case option_id::cacert:
        case option_id::color:
        case option_id::expect_status:
        case option_id::max_time:
        case option_id::warning:
        case option_id::critical:
        case option_id::stat:
        case option_id::warning_loss:
        case option_id::critical_loss:
        case option_id::min_hits:
        case option_id::expect_cache:
        case option_id::expect_layer:
        case option_id::max_age:
        case option_id::min_ttl:
        case option_id::certificate_days:
        case option_id::metrics:
        case option_id::metrics_every:
        case option_id::load_rate:
        case option_id::load_duration:
        case option_id::load_requests:
        case option_id::load_connections:
        case option_id::load_threads:
        case option_id::load_objects:
        case option_id::load_zipf:
        case option_id::load_urls:
        case option_id::load_seed:
        case option_id::proxy_user:
        case option_id::proxy_password_file:
            break;
    }
    return parse_problem::none;
}

// Applies one of load mode's options (cli/load_options); its problem is a
// usage error in load mode's own words.
parse_problem apply_load_value(parse_state &state, const given_option &given) {
    const usage_problem problem =
        apply_load_option(state.settings.load, given.row->long_name, given.value);
    if (!problem) return parse_problem::none;
    note_load_problem(problem, state.note);
    return parse_problem::usage;
}

// Where an option whose value is kept as typed keeps it.
const char *&text_field(client_options &settings, option_id id) {
    switch (id) {
        case option_id::upload:
            return settings.upload_path;
        case option_id::host:
            return settings.cache_host;
        case option_id::local:
            return settings.bind_host;
        case option_id::proxy_user:
            return settings.proxy_user;
        case option_id::proxy_password_file:
            return settings.proxy_password_file;
        default:
            return settings.ca_file;
    }
}

// Applies an option that takes a value.
// One case a line for each option: the switch is as long as the option
// table, and names every id so that the build asks for a new one here.
// NOLINTNEXTLINE(readability-function-size)
parse_problem apply_value(parse_state &state, const given_option &given) {
    client_options &settings = state.settings;
    if (given.value == nullptr) return parse_problem::usage;  // getopt gives each its value
    switch (given.row->id) {
        case option_id::upload:
        case option_id::host:
        case option_id::local:
        case option_id::cacert:
        case option_id::proxy_user:
        case option_id::proxy_password_file:
            return set(text_field(settings, given.row->id), given.value);
        case option_id::if_modified_since:
            return read_if_modified_since(state, given);
        case option_id::port:
            return read_port(state, given);
        case option_id::method:
            settings.method_given = true;
            return set(settings.method, given.value);
        case option_id::trace_hops:
            settings.method = "TRACE";
            settings.method_given = true;
            return read_count(state, given, "the hop count is a whole number",
                              settings.max_forwards);
        case option_id::ping:
            settings.ping_mode = true;
            settings.print_body = false;
            return read_count(state, given, "the count is a whole number", settings.ping_count);
        case option_id::interval:
            return read_interval(state, given);
        case option_id::header:
            return read_headers(settings, given);
        case option_id::timeout:
            return read_timeout(state, given);
        case option_id::color:
            return read_colour(state, given);
        case option_id::expect_status:
        case option_id::max_time:
        case option_id::warning:
        case option_id::critical:
        case option_id::stat:
        case option_id::warning_loss:
        case option_id::critical_loss:
        case option_id::min_hits:
        case option_id::expect_cache:
        case option_id::expect_layer:
        case option_id::max_age:
        case option_id::min_ttl:
        case option_id::certificate_days:
        case option_id::metrics:
        case option_id::metrics_every:
            return apply_monitoring_value(settings, given, state.note) ? parse_problem::none
                                                                       : parse_problem::usage;
        case option_id::load_rate:
        case option_id::load_duration:
        case option_id::load_requests:
        case option_id::load_connections:
        case option_id::load_threads:
        case option_id::load_objects:
        case option_id::load_zipf:
        case option_id::load_urls:
        case option_id::load_seed:
            return apply_load_value(state, given);
        // Options that take none: apply_flag.
        case option_id::no_accept:
        case option_id::reload:
        case option_id::silent:
        case option_id::verbose:
        case option_id::ipv4:
        case option_id::ipv6:
        case option_id::details:
        case option_id::json:
        case option_id::continue_on_failure:
        case option_id::keep_alive:
        case option_id::histogram:
        case option_id::explain:
        case option_id::only_if_cached:
        case option_id::purge:
        case option_id::usage:
        case option_id::tunnel:
        case option_id::keep_connection:
        case option_id::insecure:
        case option_id::fail:
        case option_id::nagios:
        case option_id::http11:
        case option_id::progress:
        case option_id::no_progress:
        case option_id::load_send_stamps:
            break;
    }
    return parse_problem::none;
}

// getopt_long's code of a long name: past every letter.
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
    for (std::size_t i = 0; i < option_count; ++i) {
        const option_row &row = option_rows[i];
        if (row.long_name.empty()) continue;
        options[length++] = {row.long_name.data(),
                             row.takes_value() ? required_argument : no_argument, nullptr,
                             long_code_base + static_cast<int>(i)};
    }
    return options;
}();

// The name a long word gives: what follows "--", up to any '='.
std::string_view long_name_of(std::string_view word) {
    return slice(word, 0, 2) == "--" ? slice(word, 2, word.find('=') - 2) : std::string_view{};
}

// The note for a long word getopt refused, or took for `row` (nullptr:
// for none) although it is not that name in full: an abbreviation was an
// unknown option before the name existed, and stays one.
void note_long_word(usage_note &note, std::string_view word, const option_row *row) {
    const std::string_view name = long_name_of(word);
    const int size = static_cast<int>(std::min<std::size_t>(name.size(), 200));
    const bool has_value = word.find('=') != std::string_view::npos;
    if (row != nullptr && name == row->long_name && !row->long_name.empty()) {
        if (row->takes_value())
            note_usage(note, "client: --%.*s needs %.*s\n", size, name.data(),
                       static_cast<int>(row->needs.size()), row->needs.data());
        else
            note_usage(note, "client: --%.*s takes no value\n", size, name.data());
    } else if (long_answer_named(name) != long_answer::none) {
        note_usage(note, "client: --%.*s takes no %s\n", size, name.data(),
                   has_value ? "value" : "other argument");
    } else {
        note_usage(note, "client: unknown option --%.*s\n", size, name.data());
    }
}

const option_row *row_of_letter(int letter) {
    for (const option_row &row : option_rows)
        if (row.letter != '\0' && row.letter == letter) return &row;
    return nullptr;
}

// What getopt said of a refused letter before long names existed, word for
// word; a refused long word is named.
void note_refusal(usage_note &note, char **argv, int refused) {
    // A letter: a byte above 127 comes as a negative char.
    if (refused != 0 && refused < long_code_base) {
        const option_row *row = row_of_letter(refused);
        if (row != nullptr && row->takes_value())
            note_usage(note, "%s: option requires an argument -- '%c'\n", argv[0], refused);
        else
            note_usage(note, "%s: invalid option -- '%c'\n", argv[0], refused);
        return;
    }
    const option_row *row = refused >= long_code_base
                                ? &option_rows[static_cast<std::size_t>(refused - long_code_base)]
                                : nullptr;
    note_long_word(note, argv[optind - 1], row);
}

enum class step { option, end, refused };

// The next option getopt_long reads, into `given`; refused, with the note,
// for a word it does not take.
step next_option(int argc, char **argv, usage_note &note, given_option &given) {
    const int code = getopt_long(argc, argv, option_letters.data(), long_options.data(), nullptr);
    if (code == -1) return step::end;
    if (code >= long_code_base) {
        const option_row &row = option_rows[static_cast<std::size_t>(code - long_code_base)];
        // A value in the next word leaves optarg at that word.
        const bool value_apart = row.takes_value() && optarg == argv[optind - 1];
        const std::string_view word = argv[optind - (value_apart ? 2 : 1)];
        if (long_name_of(word) != row.long_name) {
            note_long_word(note, word, nullptr);
            return step::refused;
        }
        given = {&row, slice(word, 0, 2 + row.long_name.size()), optarg};
        return step::option;
    }
    // getopt refused the word: optopt is the letter, 0 for a long name
    // unknown or cut short, or the code of a long name misused.
    const int letter = code == '?' ? optopt : code;
    if (code == '?' && letter != '?') {
        note_refusal(note, argv, optopt);
        return step::refused;
    }
    const option_row *row = row_of_letter(letter);
    if (row == nullptr) return step::refused;  // getopt gives only the table's letters
    const auto place = static_cast<std::size_t>(row->id);
    given = {row, {letter_names[place].data(), 2}, optarg};
    return step::option;
}

parse_problem read_options(int argc, char **argv, parse_state &state) {
    // The messages are the tool's own, so that what getopt printed before
    // long names existed stays word for word.
    opterr = 0;
    optind = 0;  // a whole new scan, also of a second command line (tests parse many)
    for (;;) {
        given_option given;
        const step next = next_option(argc, argv, state.note, given);
        if (next == step::end) return parse_problem::none;
        if (next == step::refused) return parse_problem::usage;
        const parse_problem problem = given.row->takes_value()
                                          ? apply_value(state, given)
                                          : apply_flag(state.settings, given.row->id);
        if (problem != parse_problem::none) return problem;
        state.last[static_cast<std::size_t>(given.row->id)] = given;
        if (given.value != nullptr && given.value == state.url) state.took_url = given;
    }
}

// The note of a command line whose URL is missing: the last argument is an
// option, or the value of one.
void note_no_url(parse_state &state) {
    const given_option &took = state.took_url;
    if (took.row != nullptr)
        note_usage(state.note, "client: no URL (%.400s is the value of %.*s)\n", state.url,
                   static_cast<int>(took.name.size()), took.name.data());
    else
        note_usage(state.note, "client: no URL (the URL comes last, not %.400s)\n", state.url);
}

parse_problem check_caches(parse_state &state) {
    client_options &settings = state.settings;
    list_problem problem;
    if (read_cache_list(settings.cache_host, settings.caches, problem)) return parse_problem::none;
    given_option host = state.last[static_cast<std::size_t>(option_id::host)];
    if (host.row == nullptr) host = {&row_of(option_id::host), "-h", settings.cache_host};
    const std::string_view words = list_fault_words(problem.fault);
    std::array<char, 320> reason{};
    if (problem.fault == list_fault::too_many) {
        std::snprintf(reason.data(), reason.size(), "%.*s", static_cast<int>(words.size()),
                      words.data());
    } else {
        // In a list, the entry's place; a port as typed, cut to what can be one.
        std::array<char, 24> place{};
        if (std::strchr(host.value, ',') != nullptr)
            std::snprintf(place.data(), place.size(), " %zu", problem.entry);
        const bool port = problem.fault == list_fault::bad_port;
        std::snprintf(reason.data(), reason.size(), "bad cache entry%s (%.*s%s%.*s)", place.data(),
                      static_cast<int>(words.size()), words.data(), port ? " " : "",
                      static_cast<int>(std::min<std::size_t>(problem.port.size(), 40)),
                      problem.port.data());
    }
    return refuse(state, host, reason.data());
}

// A purge and its check are one exchange each: no series, no upload.
parse_problem check_combinations(parse_state &state) {
    if (!state.settings.purge) return parse_problem::none;
    const given_option &purge = state.last[static_cast<std::size_t>(option_id::purge)];
    for (const option_id other : {option_id::ping, option_id::upload}) {
        const given_option &given = state.last[static_cast<std::size_t>(other)];
        if (given.row == nullptr) continue;
        note_usage(state.note, "client: %.*s cannot be used with %.*s\n",
                   static_cast<int>(purge.name.size()), purge.name.data(),
                   static_cast<int>(given.name.size()), given.name.data());
        return parse_problem::usage;
    }
    return parse_problem::none;
}

// The cache's credentials: USER:PASSWORD, or USER with the password's file.
parse_problem check_proxy_user(parse_state &state) {
    const given_option &user = state.last[static_cast<std::size_t>(option_id::proxy_user)];
    const given_option &file = state.last[static_cast<std::size_t>(option_id::proxy_password_file)];
    if (file.row != nullptr && user.row == nullptr) {
        note_usage(state.note, "client: %.*s needs --proxy-user\n",
                   static_cast<int>(file.name.size()), file.name.data());
        return parse_problem::usage;
    }
    if (user.row == nullptr) return parse_problem::none;
    const bool colon = std::strchr(user.value, ':') != nullptr;
    // Without the file the value holds the password; with it, the user
    // alone, which cannot hold a colon (RFC 7617).
    if (file.row == nullptr && !colon)
        return refuse(state, user, "USER:PASSWORD, or USER with --proxy-password-file");
    // Not shown: what follows the colon may be a password.
    if (file.row != nullptr && colon) {
        note_usage(state.note, "client: %.*s: the user alone with %.*s, no colon\n",
                   static_cast<int>(user.name.size()), user.name.data(),
                   static_cast<int>(file.name.size()), file.name.data());
        return parse_problem::usage;
    }
    return parse_problem::none;
}

}  // namespace

parse_problem parse_command_line(int argc, char **argv, client_options &settings,
                                 usage_note &note) {
    note = {};
    if (argc < 2) {
        note_usage(note, "client: no URL\n");
        return parse_problem::usage;
    }
    // The URL is the last argument whatever the options; it is taken as typed.
    const char *url = argv[argc - 1];
    const bool url_missing = url[0] == '-';
    if (!url_missing) {
        const std::size_t url_length = std::strlen(url);
        if (url_length >= settings.url.size()) return parse_problem::url_too_long;
        std::memcpy(settings.url.data(), url, url_length + 1);
    }
    parse_state state{settings, note, url};
    const parse_problem problem = read_options(argc, argv, state);
    // A last argument that begins with '-' is a usage error whatever else
    // the line holds; the options tell why when they can.
    if (url_missing) {
        if (problem != parse_problem::usage) note_no_url(state);
        return parse_problem::usage;
    }
    if (problem != parse_problem::none) return problem;
    if (state.took_url.row != nullptr) {
        note_no_url(state);
        return parse_problem::usage;
    }
    if (check_caches(state) != parse_problem::none ||
        check_combinations(state) != parse_problem::none ||
        check_proxy_user(state) != parse_problem::none)
        return parse_problem::usage;
    const auto given = [&state](option_id id) { return state.last[static_cast<std::size_t>(id)]; };
    if (!check_monitoring_combinations(given(option_id::nagios), given(option_id::metrics),
                                       given(option_id::json), given(option_id::purge), note) ||
        !check_certificate_source(given(option_id::certificate_days), given(option_id::tunnel), url,
                                  note))
        return parse_problem::usage;
    if (const usage_problem conflict = load_conflict(settings); conflict) {
        note_load_problem(conflict, note);
        return parse_problem::usage;
    }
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
    request.http11 = settings.http11;
    return request;
}
