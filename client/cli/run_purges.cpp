#include "run_purges.h"

#include <array>
#include <cerrno>

#include "json_line.h"
#include "messages.h"
#include "output_writer.h"
#include "purge_line.h"
#include "report_line.h"
#include "setup_problem.h"
#include "time_limit.h"

namespace {

// One step, purge or check, at `cache` with `head`.
void run_step(const run_context &run, cache_run &cache, std::span<const char> head,
              bool head_request, exchange_record &record) {
    run_exchange(run.exchange, call_of(cache, head, head_request), record);
    disarm_transfer_alarm();
}

}  // namespace

int run_purges(run_context &run) {
    const client_options &options = *run.options;
    report_space &space = *run.reports;
    // Nothing of the replies is printed: only their heads are read.
    plan_output(run.output, false);
    // The purge has the run's method (-m HEAD has no body); the check is a GET.
    const bool purge_is_head = run.head_request;
    bool every_purged = true;
    for (std::size_t i = 0; i < run.cache_count; ++i) {
        cache_run &cache = run.caches[i];
        exchange_record purge;
        purge.sequence = 1;
        exchange_record check;
        check.sequence = 2;
        run_step(run, cache, {cache.request_text.data(), cache.request_length}, purge_is_head,
                 purge);
        const bool checked = check_follows(purge);
        if (checked)
            run_step(run, cache, {cache.check_text.data(), cache.check_length}, false, check);
        purge_result result;
        result.target = cache.name;
        result.purge = &purge;
        result.check = checked ? &check : nullptr;
        result.ending = purge_ending_of(purge, result.check);
        every_purged = every_purged && result.ending == purge_ending::purged;

        text_sink line{space.line};
        format_purge_line(line, result);
        // A report stream whose reader has gone for good ends the run.
        if (write_report(line.text()) == EPIPE) return 1;
        if (options.ping_json) {
            text_sink json{space.json};
            format_json_purge(json, result);
            if (const int error = write_output(json.text()); error != 0)
                return tell_setup_failure({.kind = setup_problem::output_write, .error = error});
        }
    }
    return every_purged ? 0 : 1;
}
