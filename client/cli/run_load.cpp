#include "run_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "cache_connection.h"
#include "exchange_record.h"
#include "failure_text.h"
#include "load_limits.h"
#include "load_loop.h"
#include "load_monitoring.h"
#include "load_report.h"
#include "load_run.h"
#include "load_stop.h"
#include "load_tunnel.h"
#include "messages.h"
#include "origin_url.h"
#include "output_writer.h"
#include "proxy_credentials.h"
#include "request.h"
#include "retry_rule.h"
#include "run_check.h"
#include "setup_problem.h"
#include "signal_mask.h"
#include "text_slice.h"
#include "time_limit.h"

namespace {

// Everything a load run keeps while it runs, besides its engine's own.
struct load_space {
    url_set urls;
    char *list_text = nullptr;  // --urls: the file's bytes
    std::uint64_t *starts = nullptr;
    std::uint32_t *lengths = nullptr;
    text_buffer lines{};  // the request's lines after its Host line
    std::array<char, max_listed_host + 1> host{};
    std::array<char, text_buffer_size + 16> cache_name{};
    text_buffer proxy_space{};
    const char *proxy_authorization = nullptr;  // --proxy-user's credentials
    load_tunnel_space tunnel;
    load_settings settings;
    load_report_facts facts;
    load_interval_base before;
    bool status_lines = false;  // standard error is a terminal
    bool json = false;
    std::array<char, 4096> line{};
    load_monitoring monitoring;
};

void release_space(load_space &space) {
    release_if_set(space.list_text);
    release_if_set(space.starts);
    release_if_set(space.lengths);
    release_load_monitoring(space.monitoring);
}

// Reads the whole of `path`; false (errno set) when it cannot be read.
bool read_file(const char *path, char *&text, std::size_t &length) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat facts {};
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size >= INT32_MAX) {
        const int error = S_ISREG(facts.st_mode) ? EFBIG : EINVAL;
        close(fd);
        errno = error;
        return false;
    }
    const auto size = static_cast<std::size_t>(facts.st_size);
    text = static_cast<char *>(xmalloc(static_cast<int>(size) + 1));
    length = 0;
    while (length < size) {
        const ssize_t got = read(fd, text + length, size - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    close(fd);
    return true;
}

// Whether `url` is one load mode sends: http:// with a host, or through
// the tunnel (-C) https:// too.
bool sendable(std::string_view url, bool tunnel) {
    const url_scheme scheme = split_origin_url(url).scheme;
    return scheme == url_scheme::http || (tunnel && scheme == url_scheme::https);
}

// The schemes a run's URLs may have, for its messages.
const char *schemes(bool tunnel) { return tunnel ? "http:// or https://" : "http://"; }

// The URLs of --urls; the exit status of a problem, else 0.
int ready_url_list(const load_options &load, bool tunnel, load_space &space) {
    std::size_t length = 0;
    if (!read_file(load.urls_path, space.list_text, length)) {
        report("client: --urls cannot read %s: %s\n", load.urls_path, std::strerror(errno));
        return 1;
    }
    const std::string_view text(space.list_text, length);
    const std::size_t count = count_url_lines(text);
    if (count == 0) {
        report("client: --urls %s has no URL (one a line)\n", load.urls_path);
        return 1;
    }
    const int n = static_cast<int>(count);
    space.starts = static_cast<std::uint64_t *>(xcalloc(n, sizeof(std::uint64_t)));
    space.lengths = static_cast<std::uint32_t *>(xcalloc(n, sizeof(std::uint32_t)));
    const std::size_t longest =
        index_url_lines(text, {space.starts, count}, {space.lengths, count});
    space.urls.source = url_source::listed;
    space.urls.text = text;
    space.urls.starts = {space.starts, count};
    space.urls.lengths = {space.lengths, count};
    if (longest >= text_buffer_size) {
        report("client: --urls: a URL of %s is longer than %zu characters\n", load.urls_path,
               text_buffer_size - 1);
        return 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view url =
            url_of_object(space.urls, static_cast<std::int64_t>(i) + 1, {});
        if (sendable(url, tunnel)) continue;
        report("client: --urls: URL %zu of %s is not %s with a host: %.*s\n", i + 1, load.urls_path,
               schemes(tunnel), static_cast<int>(url.size()), url.data());
        return 1;
    }
    return 0;
}

// The URL set; the exit status of a problem, else 0.
int ready_urls(const client_options &options, load_space &space) {
    const load_options &load = options.load;
    if (load.urls_path != nullptr) return ready_url_list(load, options.tunnel, space);
    space.urls.url = options.url.data();
    space.urls.source = load.objects > 0 ? url_source::numbered : url_source::single;
    // The longest URL the set makes: with the largest object's number.
    std::array<char, text_buffer_size> probe{};
    const std::string_view url = url_of_object(space.urls, load.objects, probe);
    if (url.empty()) {
        report("client: ERROR: URL too long (more than %zu characters).\n", text_buffer_size - 1);
        return 1;
    }
    if (!sendable(url, options.tunnel)) {
        report("client: load mode (--rate) %sneeds an %s URL with a host, not %s\n",
               options.tunnel ? "with -C " : "", schemes(options.tunnel), options.url.data());
        return 1;
    }
    return 0;
}

// A problem before the run: told as its row says, or as the check's UNKNOWN.
int tell_load_setup_failure(const client_options &options, const setup_failure &failure) {
    if (!options.nagios) return tell_setup_failure(failure);
    std::array<char, 2048> space{};
    text_sink reason{space};
    append_setup_message(reason, failure);
    return tell_check_unknown(reason.text());
}

// Under -C: one tunnel to the first URL's origin for every connection, its
// CONNECT head, and TLS's context for https://; the exit status of a
// problem, else 0.
int ready_tunnel(const client_options &options, load_space &space) {
    std::array<char, text_buffer_size> first_space{};
    std::array<char, text_buffer_size> other_space{};
    const std::string_view first = url_of_object(space.urls, 1, first_space);
    const std::int64_t other = other_origin(space.urls, options.load.objects, first, other_space);
    if (other != 0) {
        const std::string_view url = url_of_object(space.urls, other, other_space);
        report(
            "client: load mode (--rate) with -C tunnels to one origin, that of %.*s: %s %lld "
            "is %.*s\n",
            static_cast<int>(first.size()), first.data(),
            space.urls.source == url_source::listed ? "URL" : "object",
            static_cast<long long>(other), static_cast<int>(url.size()), url.data());
        return 1;
    }
    const setup_failure failure = ready_load_tunnel(options, first, space.proxy_authorization,
                                                    space.tunnel, space.settings.tunnel);
    return failure.kind == setup_problem::none ? 0 : tell_load_setup_failure(options, failure);
}

// The lines every request carries after its Host line, as ping mode
// composes them, from the options; the exit status of a problem, else 0.
int ready_form(const client_options &options, load_space &space) {
    request_settings request = request_settings_for(options, std::nullopt);
    request.url = "";
    request.host = nullptr;
    request.keep_alive = keep_alive_line::none;
    // Through the tunnel the origin gets neither the cache's lines nor its
    // credentials (they went on the CONNECT).
    if (options.tunnel)
        request.extra_headers = space.tunnel.headers.for_origin.data();
    else
        request.proxy_authorization = space.proxy_authorization;
    text_buffer head{};
    const std::size_t length = compose_request(request, head);
    const std::string_view composed(head.data(), length);
    const std::size_t first_line_end = composed.find("\r\n");
    if (length == 0 || first_line_end == std::string_view::npos) {
        report("client: ERROR: request head too long (more than %zu characters).\n",
               text_buffer_size - 1);
        return 1;
    }
    const std::string_view lines = slice(composed, first_line_end + 2);
    std::memcpy(space.lines.data(), lines.data(), lines.size());
    space.settings.form.method = options.method;
    space.settings.form.lines = {space.lines.data(), lines.size()};
    space.settings.form.host_line = !has_host_line(request.extra_headers);
    space.settings.form.origin_form = options.tunnel;
    space.settings.head_request = std::strcmp(options.method, "HEAD") == 0;
    space.settings.retry_on_close = method_repeatable(options.method);
    space.settings.send_stamps = options.load.send_stamps;
    return 0;
}

// The run's first connection as the cache's address and time limit make it
// the run's: the address every connection goes to.
void adopt_first(cache_target &target, load_space &space, int fd) {
    space.settings.first_fd = fd;
    space.settings.address = target.addresses.entries[target.chosen_index];
    space.settings.bind_to = target.bind_host != nullptr
                                 ? local_for(target.bind_to, space.settings.address.family())
                                 : nullptr;
    space.settings.limit_ns = std::int64_t{target.limit_s} * 1'000'000'000;
}

// What kept the run from its first connection: its message, or under
// --nagios the check's state.
int tell_unreached(const client_options &options, const load_space &space,
                   const exchange_record &record) {
    std::array<char, text_buffer_size * 2> message_space{};
    text_sink message{message_space};
    append_failure_message(message, record);
    std::array<char, text_buffer_size * 2> failure_space{};
    text_sink failure{failure_space};
    append_failure_text(failure, record);
    return tell_load_unreached(options, space.facts, failure.text(), message.text());
}

// Opens the tunnel (and TLS) on the first connection `fd`, each wait under
// the time limit, so what would fail every connection is told before the
// run; the exit status of a failure, else 0.
int ready_first_tunnel(const client_options &options, cache_target &target, load_space &space,
                       int fd) {
    if (!setup_transfer_alarm(target.limit_s, on_timeout::fail_wait)) {
        close(fd);
        return tell_load_setup_failure(options,
                                       {.kind = setup_problem::time_limit_unset, .error = errno});
    }
    exchange_record record;
    record.cache = space.facts.cache;
    ssl_st *tls = nullptr;
    const load_tunnel &tunnel = space.settings.tunnel;
    const bool opened = open_first_tunnel(fd, tunnel, space.tunnel.origin.data(), record, tls,
                                          space.facts.certificate_s);
    disarm_transfer_alarm();
    if (!opened) {
        close(fd);
        return tell_unreached(options, space, record);
    }
    adopt_first(target, space, fd);
    space.settings.first_tls = tls;
    return 0;
}

// Connects to the cache once, to find its address (and to tell at once
// when there is none); the connection is the run's first. The exit status
// of a failure, else 0.
int ready_cache(const client_options &options, load_space &space, cache_target &target) {
    const cache_entry &entry = options.caches.entries[0];
    const char *host = options.cache_host;
    if (!is_plain_host(options.caches)) {
        std::memcpy(space.host.data(), entry.host.data(), entry.host.size());
        space.host[entry.host.size()] = '\0';
        host = space.host.data();
    }
    const int port = entry.port != 0 ? entry.port : options.cache_port;
    const int length =
        std::snprintf(space.cache_name.data(), space.cache_name.size(), "%s:%d", host, port);
    space.facts.cache = {space.cache_name.data(),
                         std::min(static_cast<std::size_t>(length), space.cache_name.size() - 1)};
    target.host = host;
    target.port = static_cast<std::uint16_t>(port & 0xffff);
    target.families = options.families;
    target.bind_host = options.bind_host;
    target.limit_s =
        options.transfer_limit_s != 0 ? options.transfer_limit_s : default_transfer_limit;
    time_pair start{};
    const connect_outcome outcome = connect_cache(target, &start);
    if (outcome.fd >= 0 && options.tunnel)
        return ready_first_tunnel(options, target, space, outcome.fd);
    if (outcome.fd >= 0) {
        adopt_first(target, space, outcome.fd);
        return 0;
    }
    exchange_record record;
    record.cache = space.facts.cache;
    record.error = outcome.error;
    record.failure = outcome.failed_step == connect_step::lookup   ? exchange_failure::host_unknown
                     : outcome.failed_step == connect_step::socket ? exchange_failure::socket
                     : outcome.failed_step == connect_step::bind   ? exchange_failure::bind
                                                                   : exchange_failure::connect;
    return tell_unreached(options, space, record);
}

// Whether the machine lets the run have its descriptors and ports; says
// why not when it does not.
bool limits_allow(const load_options &load, int threads) {
    const limit_check check = check_load_limits(load.connections, threads);
    if (check.descriptors_short) {
        report(
            "client: ERROR: --connections %d needs %lld open descriptors, but the limit is "
            "%lld (RLIMIT_NOFILE; the hard limit is %lld): raise it with ulimit -n, or ask for "
            "fewer connections\n",
            load.connections, static_cast<long long>(check.descriptors_needed),
            static_cast<long long>(check.soft_limit), static_cast<long long>(check.hard_limit));
        return false;
    }
    if (check.ports_short) {
        report(
            "client: ERROR: --connections %d needs as many local ports, but the kernel's range "
            "is %lld-%lld (net.ipv4.ip_local_port_range): widen it, or ask for fewer "
            "connections\n",
            load.connections, static_cast<long long>(check.port_low),
            static_cast<long long>(check.port_high));
        return false;
    }
    return true;
}

// Once a second: the status line on a terminal, the object with -J.
void each_second(void *context, load_progress &progress) {
    load_space &space = *static_cast<load_space *>(context);
    if (space.status_lines) {
        text_sink line{space.line};
        format_load_status(line, progress, space.before, space.facts);
        write_report(line.text());
    }
    if (space.json) {
        text_sink line{space.line};
        format_load_interval(line, progress, space.before, space.facts);
        write_output(line.text());
    }
    load_metrics_in_run(space.monitoring, progress, space.facts);
    space.before.elapsed_ns = progress.elapsed_ns;
    space.before.counts = progress.tally.counts;
}

int threads_wanted(const load_options &load) {
    if (load.threads > 0) return load.threads;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) return 1;
    return cpus > max_load_threads ? max_load_threads : static_cast<int>(cpus);
}

// The run's settings from the options; `space` holds what they point to.
void fill_settings(const client_options &options, load_space &space) {
    const load_options &load = options.load;
    load_settings &s = space.settings;
    s.rate = load.rate;
    s.requests = load.requests;
    // --requests alone is not bounded by the default duration.
    const bool timed = load.duration_given || load.requests == 0;
    s.duration_ns = timed ? load.duration_ms * 1'000'000 : 0;
    s.connections = load.connections;
    s.threads = load_threads_for(load.rate, load.connections, threads_wanted(load));
    s.urls = space.urls;
    const std::int64_t objects =
        space.urls.source == url_source::listed ? listed_count(space.urls) : load.objects;
    s.draws = space.urls.source != url_source::single;
    s.law = make_object_law(objects, static_cast<double>(load.zipf_micro) / 1e6);
    // Without --seed, a seed of the moment, which the summary gives for a repeat.
    s.seed = load.seed_given ? load.seed
                             : static_cast<std::uint64_t>(load_clock_ns()) ^
                                   (static_cast<std::uint64_t>(getpid()) << 32);
    s.context = &space;
    space.facts.url = load.urls_path != nullptr ? std::string_view(load.urls_path)
                                                : std::string_view(options.url.data());
    space.facts.rate = load.rate;
    space.facts.connections = load.connections;
    space.facts.threads = s.threads;
    space.facts.objects = s.draws ? objects : 0;
    space.facts.zipf_micro = load.zipf_micro;
    space.facts.seed = s.seed;
    space.status_lines = isatty(STDERR_FILENO) == 1;
    space.json = options.ping_json;
    // Without a status line or -J, nothing needs the figures before the end.
    if (space.status_lines || space.json) s.each_second = each_second;
}

// Echoes the first request's head (-v), after the CONNECT's under -C.
void echo_first_request(const load_space &space) {
    const std::string_view connect = space.settings.tunnel.connect_head;
    if (!connect.empty())
        report("headers: '%.*s'\n", static_cast<int>(connect.size()), connect.data());
    std::array<char, text_buffer_size * 2> head{};
    std::array<char, text_buffer_size> url_space{};
    const load_settings &s = space.settings;
    const std::int64_t object = s.draws ? object_of_request(s.law, s.seed, 0) : 1;
    const std::size_t length =
        compose_load_request(s.form, url_of_object(s.urls, object, url_space), head);
    report("headers: '%.*s'\n", static_cast<int>(length), head.data());
}

// The summary on standard error, its histograms with -G, its object with
// -J, the metrics file; or the check (--nagios), whose state is then the
// exit status; the exit status.
int report_run(const client_options &options, load_space &space, load_result &result) {
    load_metrics_at_end(space.monitoring, result, space.facts);
    // Standard error stays quiet for a check, as in ping mode.
    if (options.nagios) return finish_load_check(options, result, space.facts);
    const std::size_t room = load_summary_json_limit;
    char *text = static_cast<char *>(xmalloc(static_cast<int>(room)));
    text_sink summary{{text, room}};
    format_load_summary(summary, result, space.facts);
    if (options.ping_histogram) format_load_histograms(summary, result);
    write_report(summary.text());
    int status = result.tally.counts.replies > 0 || result.planned == 0 ? 0 : 1;
    if (options.ping_json) {
        summary.clear();
        format_load_summary_json(summary, result, space.facts);
        const int error = write_output(summary.text());
        if (error != 0) {
            status = tell_setup_failure({.kind = setup_problem::output_write, .error = error});
        }
    }
    release_block(text);
    return status;
}

int run_ready(const client_options &options, load_space &space) {
    if (const setup_failure failure = ready_load_metrics(space.monitoring, options, space.facts);
        failure.kind != setup_problem::none)
        return tell_load_setup_failure(options, failure);
    // A check keeps standard error quiet; the metrics are written from the
    // callback once a second.
    if (options.nagios) space.status_lines = false;
    space.settings.each_second =
        space.status_lines || space.json || metrics_each_second(space.monitoring) ? each_second
                                                                                  : nullptr;
    if (options.verbosity > 0) echo_first_request(space);
    const std::array<int, 2> relied_on{SIGINT, SIGTERM};
    if (!unblock_signals(relied_on) || !install_load_stop()) {
        return tell_load_setup_failure(
            options, {.kind = setup_problem::interrupt_unhandled, .error = errno});
    }
    load_result result;
    const load_start started = run_load_engine(space.settings, result);
    remove_load_stop();
    if (started != load_start::ran) {
        const int error = errno;
        tally_release(result.tally);
        return tell_load_setup_failure(
            options, {.kind = started == load_start::no_thread ? setup_problem::load_thread
                                                               : setup_problem::load_event_loop,
                      .error = error});
    }
    const int status = report_run(options, space, result);
    tally_release(result.tally);
    return status;
}

}  // namespace

int run_load(const client_options &options) {
    static load_space space;
    cache_target target;
    int status = ready_urls(options, space);
    if (status == 0) {
        const setup_failure failure =
            ready_proxy_credentials(options, space.proxy_space, space.proxy_authorization);
        if (failure.kind != setup_problem::none) status = tell_load_setup_failure(options, failure);
    }
    if (status == 0 && options.tunnel) status = ready_tunnel(options, space);
    if (status == 0) status = ready_form(options, space);
    if (status == 0) fill_settings(options, space);
    if (status == 0 && !limits_allow(options.load, space.settings.threads)) status = 1;
    if (status == 0) status = ready_cache(options, space, target);
    // Under --nagios a problem told on standard error before the run (its
    // URLs, the machine's limits) leaves the check UNKNOWN.
    if (status == 1 && options.nagios)
        status = tell_check_unknown("load mode could not start: the reason is on standard error");
    if (status == 0) status = run_ready(options, space);
    release_space(space);
    return status;
}
