#include "command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "broken_pipe.h"
#include "interrupt.h"
#include "messages.h"
#include "metrics_file.h"
#include "options.h"
#include "origin_url.h"
#include "progress_meter.h"
#include "proxy_credentials.h"
#include "ready_caches.h"
#include "run_check.h"
#include "run_context.h"
#include "run_load.h"
#include "run_purges.h"
#include "run_series.h"
#include "setup_problem.h"
#include "signal_mask.h"
#include "spool_limit.h"
#include "standard_streams.h"
#include "status_judge.h"
#include "text_sink.h"
#include "text_slice.h"
#include "time_limit.h"
#include "url_note.h"
#include "usage.h"

namespace {

// Room that lives as long as the process and is never destroyed: it starts
// as zeros no page of which is touched, and the end of the process does not
// walk it either (a destructor of many caches would touch every one).
template <typename T>
struct kept_for_the_run {
    union {
        T value;
    };
    constexpr kept_for_the_run() : value() {}
    ~kept_for_the_run() {}
};

// Opens the upload the options name.
setup_failure ready_upload(run_context &run, const char *program, std::span<char> buffer) {
    const client_options &options = *run.options;
    // In HTTP/1.1 a pipe is sent chunked as it is read, when one exchange
    // sends it; a series sends the same bytes each time, from a spool.
    const bool may_stream = options.http11 && !options.ping_mode && options.caches.count <= 1;
    const upload_outcome opened =
        open_upload(options.upload_path, upload_spool_limit, buffer, run.upload, may_stream);
    // An upload's broken pipe is noticed, not fatal.
    if (!install_pipe_handler()) return {.kind = setup_problem::pipe_signal};
    switch (opened.problem) {
        case upload_problem::none:
            run.has_upload = true;
            break;
        case upload_problem::cannot_open:
            return {
                .kind = setup_problem::upload_unopened, .error = opened.error, .names = program};
        case upload_problem::too_large:
            return {.kind = setup_problem::upload_too_large, .names = options.upload_path};
        case upload_problem::spool:
            return {.kind = setup_problem::upload_spool,
                    .error = opened.error,
                    .names = options.upload_path};
    }
    return {};
}

// Copies `text` into `space` as a NUL-ended string; its view.
template <std::size_t size>
std::string_view keep_text(std::array<char, size> &space, std::string_view text) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(space.data(), text.data(), length);
    space[length] = '\0';
    return {space.data(), length};
}

// Readies the tunnel: its CONNECT head, and the request inside it in origin
// form.
setup_failure ready_tunnel(run_context &run, request_settings &request) {
    const client_options &options = *run.options;
    const origin_url origin = split_origin_url(options.url.data());
    if (origin.scheme == url_scheme::other)
        return {.kind = setup_problem::tunnel_url, .names = options.url.data()};
    std::array<char, 16> port{};
    std::snprintf(port.data(), port.size(), ":%u", static_cast<unsigned>(origin.port));
    const std::string_view port_text(port.data());
    std::array<char, text_buffer_size + 16> joined{};
    text_sink authority{joined};
    authority += origin.host;
    authority += port_text;
    run.exchange.origin = keep_text(run.origin_space, authority.text());
    run.exchange.tls_host = keep_text(run.tls_host_space, bare_host(origin.host));
    if (origin.default_port) authority.length = origin.host.size();
    keep_text(run.host_line_space, authority.text());

    // The target in origin form: a query alone still needs its path.
    const bool needs_slash = origin.target.empty() || origin.target.front() != '/';
    std::array<char, text_buffer_size + 1> target_joined{};
    text_sink target{target_joined};
    if (needs_slash) target += '/';
    target += origin.target;
    keep_text(run.target_space, target.text());

    divide_extra_headers(options.extra_headers.data(), run.headers);
    request.url = run.target_space.data();
    request.host = run.host_line_space.data();
    request.keep_alive = options.keep_alive ? keep_alive_line::connection : keep_alive_line::none;
    request.extra_headers = run.headers.for_origin.data();
    // The credentials go to the cache on the CONNECT, never inside the tunnel.
    std::array<char, 2 * text_buffer_size> cache_lines_space{};
    text_sink cache_lines{cache_lines_space};
    if (run.proxy_authorization != nullptr) {
        cache_lines += "Proxy-Authorization: ";
        cache_lines += run.proxy_authorization;
        cache_lines += "\r\n";
    }
    cache_lines += run.headers.for_cache.data();
    run.connect_length =
        compose_connect_request(run.exchange.origin, cache_lines.text(), run.connect_text);
    if (run.connect_length == 0) return {.kind = setup_problem::head_too_long};
    run.exchange.connect_request = {run.connect_text.data(), run.connect_length};
    run.exchange.tunnel_tls = origin.scheme == url_scheme::https;
    return {};
}

// Makes TLS's context when the run needs it, or when a CA file is named (it
// is read before anything is sent).
setup_failure ready_tls(run_context &run) {
    const client_options &options = *run.options;
    if (!run.exchange.tunnel_tls && options.ca_file == nullptr) return {};
    setup_failure failure;
    if (!tls_context_make(run.tls, {options.ca_file, !options.insecure}, failure.detail)) {
        if (options.ca_file != nullptr) {
            failure.kind = setup_problem::ca_file;
            failure.names = options.ca_file;
        } else {
            failure.kind = setup_problem::tls_setup;
        }
        return failure;
    }
    if (run.exchange.tunnel_tls) run.exchange.tls = &run.tls;
    return {};
}

// Whether the check judges the origin's certificate, which is then read.
bool judges_certificate(const client_options &options) {
    const threshold_pair &days = options.thresholds.certificate_days;
    return options.nagios && (days.warning.has_value() || days.critical.has_value());
}

// How the run measures and how a wait past the time limit ends.
void ready_timing(run_context &run) {
    const client_options &options = *run.options;
    run.ping = options.ping_mode;
    // A purge and its check are read for their status and cache verdict.
    // -D times a single request too, for its one -D line.
    run.timed = options.ping_details ||
                (run.ping && (options.ping_json || options.ping_histogram)) || options.purge;
    // A check and the metrics judge and count every exchange: measured.
    const bool monitored = options.nagios || options.metrics_path != nullptr;
    run.timed = run.timed || monitored;
    // A check, and a run with a deadline, tell how a wait ended themselves.
    run.timeout = (run.ping && options.continue_on_failure) || options.purge || options.nagios ||
                          options.max_time_us > 0
                      ? on_timeout::fail_wait
                      : on_timeout::end_process;
    // A series the limit ends still writes its summary before the alarm ends it.
    if (run.ping && run.timeout == on_timeout::end_process)
        run.timeout = on_timeout::end_after_summary;
}

// What every exchange of the run shares.
void ready_exchange_settings(run_context &run, bool reads_status) {
    const client_options &options = *run.options;
    run.exchange.upload = run.has_upload ? &run.upload : nullptr;
    run.exchange.output = &run.output;
    // HTTP/1.1 keeps connections open: its replies end at their framing.
    run.exchange.keep_alive = options.keep_alive || options.http11;
    run.head_request = std::strcmp(options.method, "HEAD") == 0;
    run.exchange.phases = run.timed;
    run.exchange.head_facts = options.explain || reads_status;
    run.exchange.keep_connection = options.keep_connection;
    // Where each exchange is judged (and a purge's steps), no reply byte is
    // no reply; the classic line and a single request keep counting bytes.
    run.exchange.empty_reply_fails =
        (run.ping && (options.ping_details || options.ping_json || options.continue_on_failure)) ||
        options.purge;
    run.exchange.read_certificate = judges_certificate(options);
}

// Builds the run from the options.
setup_failure ready_run(run_context &run, run_buffers &buffers, const char *program) {
    const client_options &options = *run.options;
    if (options.upload_path != nullptr) {
        const setup_failure failure = ready_upload(run, program, buffers.transfer);
        if (failure.kind != setup_problem::none) return failure;
    }
    if (setup_failure failure = ready_proxy_credentials(*run.options, run.proxy_authorization_space,
                                                        run.proxy_authorization);
        failure.kind != setup_problem::none)
        return failure;
    const std::optional<std::int64_t> content_length =
        run.has_upload && !run.upload.streamed ? std::optional<std::int64_t>(run.upload.size)
                                               : std::nullopt;
    // Through a tunnel every cache is asked for the same origin, and the
    // request inside is the origin's, whatever the cache.
    if (options.tunnel) {
        if (options.purge) return {.kind = setup_problem::purge_through_tunnel};
        request_settings &inside =
            run.inside_tunnel.emplace(request_settings_for(options, content_length));
        inside.chunked_body = run.has_upload && run.upload.streamed;
        const setup_failure failure = ready_tunnel(run, inside);
        if (failure.kind != setup_problem::none) return failure;
        if (options.verbosity > 0) report("headers: '%s'\n", run.connect_text.data());
    }
    if (setup_failure failure = ready_tls(run); failure.kind != setup_problem::none) return failure;

    ready_timing(run);
    run.limit_s = options.transfer_limit_s != 0 ? options.transfer_limit_s : default_transfer_limit;
    if (const setup_problem problem = ready_caches(run, content_length);
        problem != setup_problem::none)
        return {.kind = problem};

    run.output.buffer = buffers.transfer;
    run.output.discard_target = buffers.discard;
    // A URL a cache may refuse with 400 keeps its reply's head for the status,
    // as does a run that judges the status.
    const bool noted = url_note_for(options.url.data(), options.tunnel) != url_note::none;
    const bool reads_status = judges_status(options);
    // A purge and its check are a series of their own. The meter reads the
    // length a reply's head announces from its first bytes.
    // The terminals are asked only when the answer can matter (each is a
    // system call at start-up): on the default, outside a series, standard
    // output only once standard error is one.
    const bool series = run.ping || options.purge;
    const bool asks = options.progress == progress_when::automatic && !series;
    const bool error_terminal = asks && isatty(STDERR_FILENO) == 1;
    const bool output_terminal = error_terminal && isatty(STDOUT_FILENO) == 1;
    const bool metered = progress_on(options.progress, series, error_terminal, output_terminal);
    if (metered) {
        ready_progress_meter(run.meter);
        run.output.progress = &run.meter;
    }
    run.output.capture = run.timed || options.explain || noted || reads_status || metered
                             ? &buffers.capture
                             : nullptr;
    run.reports = &buffers.reports;

    ready_exchange_settings(run, reads_status);
    for (std::size_t i = 0; i < run.cache_count; ++i) run.caches[i].tallies.timed = run.timed;
    return ready_metrics(run);
}

// What stopped the command line from being read.
setup_problem problem_of(parse_problem problem) {
    switch (problem) {
        case parse_problem::none:
            break;
        case parse_problem::usage:
            return setup_problem::usage;
        case parse_problem::url_too_long:
            return setup_problem::url_too_long;
        case parse_problem::headers_too_long:
            return setup_problem::headers_too_long;
    }
    return setup_problem::none;
}

// The signals the run relies on, whatever the parent handed down: the time
// limit, the interrupt of a series and the upload's broken-pipe notice.
setup_failure arm_signals(const run_context &run) {
    std::array<int, 3> relied_on{SIGALRM};
    std::size_t relied = 1;
    if (run.ping) relied_on[relied++] = SIGINT;
    if (run.has_upload) relied_on[relied++] = SIGPIPE;
    if (!unblock_signals(std::span(relied_on).first(relied)))
        return {.kind = setup_problem::signals_blocked, .error = errno};
    if (run.ping && !install_interrupt_handler())
        return {.kind = setup_problem::interrupt_unhandled, .error = errno};
    // A series that is told to end keeps its summary too.
    if (run.ping && !install_termination_handler())
        return {.kind = setup_problem::interrupt_unhandled, .error = errno};
    if (!setup_transfer_alarm(run.limit_s, run.timeout))
        return {.kind = setup_problem::time_limit_unset, .error = errno};
    return {};
}

// Readies the run and its signals.
setup_failure ready(run_context &run, run_buffers &buffers, const char *program) {
    if (setup_failure failure = ready_run(run, buffers, program);
        failure.kind != setup_problem::none)
        return failure;
    return arm_signals(run);
}

}  // namespace

int run_command(int argc, char **argv) {
    // Before anything opens a descriptor, so the socket cannot take one of these.
    if (!reserve_standard_descriptors())
        return tell_setup_failure({.kind = setup_problem::standard_descriptors, .error = errno});
    const char *program = argv[0] != nullptr ? argv[0] : "client";
    if (const long_answer answer = long_answer_of(argc, argv); answer != long_answer::none) {
        const int error = write_long_answer(answer, program);
        if (error == 0) return 0;
        return tell_setup_failure({.kind = setup_problem::output_write, .error = error});
    }
    // Large, and alive for the whole run: not on the stack. The options and
    // the run start as their defaults, the room as zeros.
    static client_options options;
    static run_context run;
    static kept_for_the_run<run_room> room;
    run.caches = room.value.caches;
    usage_note note;
    const parse_problem parsed = parse_command_line(argc, argv, options, note);
    // A check that cannot run is UNKNOWN, with its reason on standard output.
    const bool check = check_asked(argc, argv);
    if (check && parsed != parse_problem::none)
        return tell_check_unknown(note.length > 0 ? note.line()
                                                  : "the command line is not understood");
    // A usage error's line says what is wrong, before the usage text.
    if (parsed == parse_problem::usage && note.length > 0) write_report(note.line());
    if (const setup_problem problem = problem_of(parsed); problem != setup_problem::none)
        return tell_setup_failure({.kind = problem, .names = program});
    if (options.load.active) return run_load(options);
    run.options = &options;
    if (const setup_failure failure = ready(run, room.value.buffers, program);
        failure.kind != setup_problem::none) {
        if (!check) return tell_setup_failure(failure);
        std::array<char, 2048> space{};
        text_sink reason{space};
        append_setup_message(reason, failure);
        return tell_check_unknown(reason.text());
    }
    const int status = options.purge ? run_purges(run) : run_series(run);
    end_links(run);
    return status;
}
