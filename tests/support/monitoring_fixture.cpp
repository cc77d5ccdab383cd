// The monitoring engines' fixture: fixed runs told by the tool's own
// formatters, for the engines to read.
//
//   monitoring_fixture check ok|warning|critical|several
//       prints the check's output and ends with its state's status;
//   monitoring_fixture metrics FILE
//       writes the metrics of two caches to FILE, replaced whole.
//
// Every run is five exchanges of 1 to 5 ms with 127.0.0.1:3128, 4 hits and a
// miss, one connect failure after them (a series under -c): 6 exchanges,
// 1 failed, p90 5 ms. "warning" checks it with --warning 4, "critical" with
// --critical-loss 10; "several" adds the cache "edge:8080", whose last reply
// has 10 s of ttl left, under --min-ttl 60. In the metrics, the second cache
// is named "evil\"\\\nname:1" (a quote, a backslash, a line feed) and has
// 2 hits.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "check_figures.h"
#include "check_judgement.h"
#include "metrics_text.h"
#include "plugin_output.h"
#include "replace_file.h"
#include "sample_records.h"

namespace {

void add_run(series &s, std::int64_t last_ttl) {
    s.timed = true;
    for (int i = 1; i <= 5; ++i)
        add_sample(s, {.total_us = i * 1000,
                       .connect_us = 100,
                       .first_byte_us = i * 800,
                       .verdict = i == 3 ? cache_verdict::miss : cache_verdict::hit,
                       .age = 12,
                       .ttl = last_ttl,
                       .layer = "edge"});
    add_sample(s, {.total_us = 90, .status = -1, .failure = exchange_failure::connect});
}

int check(std::string_view which) {
    series first;
    add_run(first, 3588);
    series second;
    add_run(second, 10);
    check_thresholds t;
    threshold_pair &time = t.time_ms;
    if (which == "warning") time.warning = read_threshold_range("4").range;
    if (which == "critical") t.loss_percent.critical = read_threshold_range("10").range;
    if (which == "several") t.ttl_s.warning = at_least(60);
    std::vector<check_figures> caches = {figures_of(first, "127.0.0.1:3128")};
    if (which == "several") caches.push_back(figures_of(second, "edge:8080"));
    if (which != "ok" && which != "warning" && which != "critical" && which != "several") return 64;
    std::vector<check_judgement> judgements;
    for (check_figures &f : caches) {
        f.series = true;
        judgements.push_back(judge_check(f, t));
    }
    std::vector<char> space(plugin_output_limit);
    text_sink out{space};
    format_plugin_output(out, caches, judgements, t);
    std::fwrite(out.text().data(), 1, out.length, stdout);
    return exit_status_of(judgements[worst_judgement(judgements)].state);
}

int metrics(const char *path) {
    series first;
    add_run(first, 3588);
    series second;
    second.timed = true;
    add_sample(second, {.total_us = 2000});
    add_sample(second, {.total_us = 3000});
    const metrics_source caches[] = {
        {"127.0.0.1:3128", "http://localhost/fresh/object.txt", &first},
        {"evil\"\\\nname:1", "http://localhost/", &second}};
    std::vector<char> space(metrics_text_bound(caches));
    text_sink out{space};
    format_metrics(out, caches);
    const replace_outcome outcome = replace_file(path, out.text());
    if (outcome.failed == replace_step::none) return 0;
    std::fprintf(stderr, "cannot write metrics to %s: %s\n", path, std::strerror(outcome.error));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string_view(argv[1]) == "check") return check(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "metrics") return metrics(argv[2]);
    std::fprintf(stderr,
                 "usage: monitoring_fixture check ok|warning|critical|several\n"
                 "       monitoring_fixture metrics FILE\n");
    return 64;
}
