#include "check_figures.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t phase_index(std::string_view json_name) {
    std::size_t i = 0;
    while (i < phase_fields.size() && phase_fields[i].json_name != json_name) ++i;
    return i;
}

template <std::size_t index>
std::int64_t mean_phase(const series &s) {
    static_assert(index < phase_fields.size());
    return s.phase_count[index] > 0 ? s.phase_sum_us[index] / s.phase_count[index] : -1;
}

}  // namespace

check_figures figures_of(const series &s, std::string_view cache) {
    check_figures figures;
    figures.cache = cache;
    figures.count = s.exchanges;
    figures.failed = s.unsuccessful;
    figures.totals = statistics_summarize(s.totals, samples_of::successes);
    figures.hits = s.by_verdict[static_cast<std::size_t>(cache_verdict::hit)];
    figures.connect_us = mean_phase<phase_index("connect")>(s);
    figures.first_byte_us = mean_phase<phase_index("first_byte")>(s);
    figures.tunnel_us = mean_phase<phase_index("tunnel")>(s);
    figures.tls_us = mean_phase<phase_index("tls")>(s);
    figures.tunnelled = s.tunnelled;
    figures.last_status = s.last_status > 0 ? s.last_status : -1;
    figures.last_verdict = s.last_verdict;
    figures.last_layer = s.last_facts.answered_by.text();
    figures.last_age_s = s.last_facts.age;
    figures.last_ttl_s = s.last_facts.ttl;
    figures.last_stale = s.last_facts.stale.value_or(false);
    return figures;
}

double loss_percent(const check_figures &figures) {
    if (figures.count <= 0) return 0;
    return 100.0 * static_cast<double>(figures.failed) / static_cast<double>(figures.count);
}

std::optional<double> hit_percent(const check_figures &figures) {
    const std::int64_t successes = figures.count - figures.failed;
    if (successes <= 0) return std::nullopt;
    return 100.0 * static_cast<double>(std::min(figures.hits, successes)) /
           static_cast<double>(successes);
}
