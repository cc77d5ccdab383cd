#include "load_monitoring.h"

#include <cerrno>

#include "alloc.h"
#include "load_check.h"
#include "load_metrics_text.h"
#include "messages.h"
#include "metrics_file.h"
#include "output_writer.h"
#include "plugin_output.h"
#include "replace_file.h"

namespace {

replace_outcome write_metrics_text(load_monitoring &monitoring, const load_metrics_source &source) {
    text_sink out{monitoring.text};
    format_load_metrics(out, source);
    return replace_file(monitoring.metrics_path, out.text());
}

load_metrics_source source_of(const load_report_facts &facts, const load_tally &tally,
                              std::int64_t span_ns) {
    return {facts.cache, facts.url, &tally, facts.rate, span_ns};
}

// The check's one line, at most a few hundred bytes.
int write_check(const client_options &options, const load_result &result,
                const load_report_facts &facts, std::string_view failure) {
    std::array<char, 4096> space{};
    text_sink out{space};
    const check_judgement judgement =
        format_load_check(out, result, facts, options.thresholds, failure);
    write_output(out.text());
    return exit_status_of(judgement.state);
}

}  // namespace

setup_failure ready_load_metrics(load_monitoring &monitoring, const client_options &options,
                                 const load_report_facts &facts) {
    if (options.metrics_path == nullptr) return {};
    monitoring.metrics_path = options.metrics_path;
    monitoring.every_ns = options.metrics_every_us * 1000;
    const load_tally none;  // zeros, its histograms without room
    const load_metrics_source source = source_of(facts, none, 0);
    const std::size_t bound = load_metrics_text_bound(source);
    monitoring.text = {static_cast<char *>(xmalloc(static_cast<int>(bound))), bound};
    const replace_outcome outcome = write_metrics_text(monitoring, source);
    if (outcome.failed != replace_step::none)
        return {.kind = setup_problem::metrics_file,
                .error = outcome.failed == replace_step::name ? ENAMETOOLONG : outcome.error,
                .names = options.metrics_path};
    monitoring.due_ns = monitoring.every_ns;
    return {};
}

bool metrics_each_second(const load_monitoring &monitoring) {
    return monitoring.metrics_path != nullptr;
}

void load_metrics_in_run(load_monitoring &monitoring, const load_progress &progress,
                         const load_report_facts &facts) {
    if (monitoring.metrics_path == nullptr || progress.elapsed_ns < monitoring.due_ns) return;
    note_metrics_writing(
        monitoring.failing, monitoring.metrics_path,
        write_metrics_text(monitoring, source_of(facts, progress.tally, progress.elapsed_ns)));
    monitoring.due_ns = progress.elapsed_ns + monitoring.every_ns;
}

void load_metrics_at_end(load_monitoring &monitoring, const load_result &result,
                         const load_report_facts &facts) {
    if (monitoring.metrics_path == nullptr) return;
    note_metrics_writing(
        monitoring.failing, monitoring.metrics_path,
        write_metrics_text(monitoring, source_of(facts, result.tally, result.span_ns)));
}

void release_load_monitoring(load_monitoring &monitoring) {
    if (monitoring.text.data() != nullptr) release_block(monitoring.text.data());
    monitoring.text = {};
}

int finish_load_check(const client_options &options, const load_result &result,
                      const load_report_facts &facts) {
    return write_check(options, result, facts, {});
}

int tell_load_unreached(const client_options &options, const load_report_facts &facts,
                        std::string_view failure, std::string_view message) {
    if (!options.nagios) {
        write_report(message);
        return 1;
    }
    const load_result none;
    return write_check(options, none, facts,
                       failure.empty() ? "the cache cannot be reached" : failure);
}
