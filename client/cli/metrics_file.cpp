#include "metrics_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "alloc.h"
#include "clock.h"
#include "messages.h"
#include "metrics_text.h"
#include "replace_file.h"
#include "run_context.h"

namespace {

std::int64_t monotonic_now_us() {
    time_pair now;
    monotonic_time(&now);
    return now.seconds * 1'000'000 + now.microseconds;
}

// The sources of the run's caches, in order.
std::span<const metrics_source> sources_of(const run_context &run,
                                           std::array<metrics_source, max_caches> &sources) {
    const std::size_t count = std::min(run.cache_count, max_caches);
    for (std::size_t i = 0; i < count; ++i)
        sources[i] = {run.caches[i].name, run.options->url.data(), &run.caches[i].tallies};
    return std::span(sources).first(count);
}

replace_outcome write_now(run_context &run) {
    std::array<metrics_source, max_caches> space{};
    const std::span<const metrics_source> sources = sources_of(run, space);
    text_sink out{run.metrics.text};
    format_metrics(out, sources);
    return replace_file(run.options->metrics_path, out.text());
}

}  // namespace

setup_failure ready_metrics(run_context &run) {
    if (run.options->metrics_path == nullptr) return {};
    std::array<metrics_source, max_caches> space{};
    // The bound of many caches' text is far below an int's range.
    const std::size_t bound = metrics_text_bound(sources_of(run, space));
    run.metrics.text = {static_cast<char *>(xmalloc(static_cast<int>(bound))), bound};
    const replace_outcome outcome = write_now(run);
    if (outcome.failed != replace_step::none)
        return {.kind = setup_problem::metrics_file,
                .error = outcome.failed == replace_step::name ? ENAMETOOLONG : outcome.error,
                .names = run.options->metrics_path};
    run.metrics.due_us = monotonic_now_us() + run.options->metrics_every_us;
    return {};
}

void note_metrics_writing(bool &failing, const char *path, const replace_outcome &outcome) {
    const bool failed = outcome.failed != replace_step::none;
    if (failed && !failing) {
        const int error = outcome.failed == replace_step::name ? ENAMETOOLONG : outcome.error;
        report("client: cannot write metrics to %s: %s\n", path, std::strerror(error));
    }
    failing = failed;
}

void metrics_after_exchange(run_context &run) {
    if (run.options->metrics_path == nullptr) return;
    const std::int64_t now = monotonic_now_us();
    if (now < run.metrics.due_us) return;
    note_metrics_writing(run.metrics.failing, run.options->metrics_path, write_now(run));
    run.metrics.due_us = now + run.options->metrics_every_us;
}

void write_metrics(run_context &run) {
    if (run.options->metrics_path != nullptr)
        note_metrics_writing(run.metrics.failing, run.options->metrics_path, write_now(run));
}
