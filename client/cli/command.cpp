#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "broken_pipe.h"
#include "messages.h"
#include "options.h"
#include "origin_url.h"
#include "ready_caches.h"
#include "render.h"
#include "run_context.h"
#include "run_load.h"
#include "run_series.h"
#include "spool_limit.h"
#include "standard_streams.h"
#include "text_sink.h"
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

// Opens the upload the options name; the exit status of a failure, else 0.
int ready_upload(run_context &run, const char *program, std::span<char> buffer) {
    const client_options &options = *run.options;
    const upload_outcome opened =
        open_upload(options.upload_path, upload_spool_limit, buffer, run.upload);
    // An upload's broken pipe is noticed, not fatal.
    if (!install_pipe_handler()) {
        write_report("Cannot set PIPE signal.\n");
        return 255;
    }
    switch (opened.problem) {
        case upload_problem::none:
            run.has_upload = true;
            return 0;
        case upload_problem::cannot_open:
            errno = opened.error;
            report("%s: can't open file (%s)\n", program, errno_text());
            break;
        case upload_problem::too_large:
            report("client: ERROR: upload file %s is larger than %lld bytes.\n",
                   options.upload_path, static_cast<long long>(upload_spool_limit));
            break;
        case upload_problem::spool:
            report("client: ERROR: cannot spool upload file %s: %s\n", options.upload_path,
                   std::strerror(opened.error));
            break;
    }
    return 255;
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
// form. The exit status of a failure, else 0.
int ready_tunnel(run_context &run, request_settings &request) {
    const client_options &options = *run.options;
    const origin_url origin = split_origin_url(options.url.data());
    if (origin.scheme == url_scheme::other) {
        report("client: ERROR: -C needs an http:// or https:// URL with a host, not %s\n",
               options.url.data());
        return 1;
    }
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
    run.connect_length = compose_connect_request(run.exchange.origin, run.headers.for_cache.data(),
                                                 run.connect_text);
    if (run.connect_length == 0) {
        report("client: ERROR: request head too long (more than %zu characters).\n",
               text_buffer_size - 1);
        return 1;
    }
    run.exchange.connect_request = {run.connect_text.data(), run.connect_length};
    run.exchange.tunnel_tls = origin.scheme == url_scheme::https;
    return 0;
}

// Makes TLS's context when the run needs it, or when a CA file is named (it
// is read before anything is sent). The exit status of a failure, else 0.
int ready_tls(run_context &run) {
    const client_options &options = *run.options;
    if (!run.exchange.tunnel_tls && options.ca_file == nullptr) return 0;
    detail_text problem;
    if (!tls_context_make(run.tls, {options.ca_file, !options.insecure}, problem)) {
        if (options.ca_file != nullptr)
            report("client: ERROR: cannot read CA file %s: %.*s\n", options.ca_file,
                   static_cast<int>(problem.length), problem.bytes.data());
        else
            report("client: ERROR: cannot set up TLS: %.*s\n", static_cast<int>(problem.length),
                   problem.bytes.data());
        return 1;
    }
    if (run.exchange.tunnel_tls) run.exchange.tls = &run.tls;
    return 0;
}

// Builds the run from the options; the exit status of a failure, else 0.
int ready_run(run_context &run, run_buffers &buffers, const char *program) {
    const client_options &options = *run.options;
    if (options.upload_path != nullptr) {
        const int status = ready_upload(run, program, buffers.transfer);
        if (status != 0) return status;
    }
    const std::optional<std::int64_t> content_length =
        run.has_upload ? std::optional<std::int64_t>(run.upload.size) : std::nullopt;
    // Through a tunnel every cache is asked for the same origin, and the
    // request inside is the origin's, whatever the cache.
    static request_settings inside_tunnel;
    if (options.tunnel) {
        if (options.purge) {
            report("client: ERROR: -Z purges at the caches, not through a tunnel (-C)\n");
            return 1;
        }
        inside_tunnel = request_settings_for(options, content_length);
        const int status = ready_tunnel(run, inside_tunnel);
        if (status != 0) return status;
        run.inside_tunnel = &inside_tunnel;
        if (options.verbosity > 0) report("headers: '%s'\n", run.connect_text.data());
    }
    const int tls_status = ready_tls(run);
    if (tls_status != 0) return tls_status;

    run.ping = options.ping_mode;
    // A purge and its check are read for their status and cache verdict.
    run.timed =
        (run.ping && (options.ping_details || options.ping_json || options.ping_histogram)) ||
        options.purge;
    run.timeout = (run.ping && options.continue_on_failure) || options.purge
                      ? on_timeout::fail_wait
                      : on_timeout::end_process;
    run.limit_s = options.transfer_limit_s != 0 ? options.transfer_limit_s : default_transfer_limit;
    const int status = ready_caches(run, content_length);
    if (status != 0) return status;

    run.output.buffer = buffers.transfer;
    run.output.discard_target = buffers.discard;
    run.output.capture = run.timed || options.explain ? &buffers.capture : nullptr;

    run.exchange.upload = run.has_upload ? &run.upload : nullptr;
    run.exchange.output = &run.output;
    run.exchange.keep_alive = options.keep_alive;
    run.exchange.head_request = std::strcmp(options.method, "HEAD") == 0;
    run.exchange.phases = run.timed;
    run.exchange.head_facts = options.explain;
    run.exchange.keep_connection = options.keep_connection;
    for (std::size_t i = 0; i < run.cache_count; ++i) run.caches[i].tallies.timed = run.timed;
    return 0;
}

}  // namespace

int run_command(int argc, char **argv) {
    // Before anything opens a descriptor, so the socket cannot take one of these.
    if (!reserve_standard_descriptors()) {
        report_error("client: ERROR: cannot keep the standard descriptors", errno);
        return 1;
    }
    const char *program = argv[0] != nullptr ? argv[0] : "client";
    if (const long_answer answer = long_answer_of(argc, argv); answer != long_answer::none) {
        const int error = write_long_answer(answer, program);
        if (error == 0) return 0;
        report_error("client: ERROR: write to standard output", error);
        return 1;
    }
    // Large, and alive for the whole run: not on the stack.
    static client_options options;
    static run_buffers buffers;
    static run_context run;
    static kept_for_the_run<std::array<cache_run, max_caches>> caches;
    run.caches = caches.value;
    switch (parse_command_line(argc, argv, options)) {
        case parse_problem::none:
            break;
        case parse_problem::usage:
            report_usage(program);
            return 1;
        case parse_problem::url_too_long:
            report("client: ERROR: URL too long (more than %zu characters).\n",
                   text_buffer_size - 1);
            return 1;
        case parse_problem::headers_too_long:
            report("client: ERROR: -H text too long (%zu characters or more).\n", text_buffer_size);
            return 1;
        case parse_problem::load_usage:
            report_usage_problem(options.load.problem);
            return 1;
    }
    if (options.load.active) return run_load(options);
    run.options = &options;
    const int status = ready_run(run, buffers, program);
    if (status != 0) return status;
    return run_series(run);
}
