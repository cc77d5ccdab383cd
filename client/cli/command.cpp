#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "broken_pipe.h"
#include "messages.h"
#include "options.h"
#include "ready_caches.h"
#include "render.h"
#include "run_context.h"
#include "run_series.h"
#include "spool_limit.h"
#include "standard_streams.h"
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

// Builds the run from the options; the exit status of a failure, else 0.
int ready_run(run_context &run, run_buffers &buffers, const char *program) {
    const client_options &options = *run.options;
    if (options.upload_path != nullptr) {
        const int status = ready_upload(run, program, buffers.transfer);
        if (status != 0) return status;
    }
    const std::optional<std::int64_t> content_length =
        run.has_upload ? std::optional<std::int64_t>(run.upload.size) : std::nullopt;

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
    }
    run.options = &options;
    const int status = ready_run(run, buffers, program);
    if (status != 0) return status;
    return run_series(run);
}
