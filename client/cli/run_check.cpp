#include "run_check.h"

#include <cstring>

#include "alloc.h"
#include "check_figures.h"
#include "check_judgement.h"
#include "failure_text.h"
#include "output_writer.h"
#include "plugin_output.h"
#include "run_context.h"
#include "text_slice.h"

void note_check_failure(check_notes &notes, std::size_t index, const exchange_record &record) {
    if (index >= notes.failure.size()) return;
    text_sink text{notes.failure[index]};
    append_failure_text(text, record);
    notes.failure_length[index] = text.length;
}

int finish_check(run_context &run) {
    const check_thresholds &thresholds = run.options->thresholds;
    std::array<check_figures, max_caches> figures{};
    std::array<check_judgement, max_caches> judgements{};
    const std::size_t count = std::min(run.cache_count, max_caches);
    for (std::size_t i = 0; i < count; ++i) {
        const cache_run &cache = run.caches[i];
        check_figures &f = figures[i];
        f = figures_of(cache.tallies, cache.name);
        f.series = run.ping;
        f.failure = {run.check.failure[i].data(), run.check.failure_length[i]};
        f.deadline_passed = run.check.deadline_passed;
        f.certificate_s = run.check.certificate_s;
        judgements[i] = judge_check(f, thresholds);
    }
    // Once, at the end: the output of many caches is larger than the stack should hold.
    const std::span<char> space(static_cast<char *>(xmalloc(plugin_output_limit)),
                                plugin_output_limit);
    text_sink out{space};
    format_plugin_output(out, std::span(figures).first(count), std::span(judgements).first(count),
                         thresholds);
    write_output(out.text());
    release_block(space.data());
    const std::size_t worst = worst_judgement(std::span(judgements).first(count));
    return exit_status_of(judgements[worst].state);
}

bool check_asked(int argc, char **argv) {
    // The URL comes last, so it cannot be the option.
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], "--nagios") == 0) return true;
    return false;
}

int tell_check_unknown(std::string_view reason) {
    if (reason.starts_with("client: ")) reason.remove_prefix(8);
    if (reason.starts_with("ERROR: ")) reason.remove_prefix(7);
    // One line: the first of the reason's.
    reason = slice(reason, 0, reason.find('\n'));
    std::array<char, 2048> space{};
    text_sink out{space};
    format_plugin_unknown(out, reason);
    write_output(out.text());
    return exit_status_of(check_state::unknown);
}
