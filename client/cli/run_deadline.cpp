#include "run_deadline.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "clock.h"
#include "text_sink.h"
#include "time_limit.h"

namespace {

std::int64_t monotonic_now_us() {
    time_pair now;
    monotonic_time(&now);
    return now.seconds * 1'000'000 + now.microseconds;
}

}  // namespace

std::int64_t start_run_deadline(const client_options &options) {
    if (options.max_time_us <= 0) return -1;
    const std::int64_t deadline_us = monotonic_now_us() + options.max_time_us;
    set_run_deadline(deadline_us * 1000);
    return deadline_us;
}

bool deadline_passed(std::int64_t deadline_us) {
    return deadline_us >= 0 && monotonic_now_us() >= deadline_us;
}

void fail_for_deadline(const client_options &options, exchange_record &record) {
    record.failure = exchange_failure::run_deadline;
    record.error = 0;
    // The seconds as given, without trailing zeros: "2.5 s passed".
    std::array<char, 64> space{};
    int length = std::snprintf(space.data(), space.size(), "%lld.%06lld",
                               static_cast<long long>(options.max_time_us / 1'000'000),
                               static_cast<long long>(options.max_time_us % 1'000'000));
    length = std::clamp(length, 0, static_cast<int>(space.size()) - 1);
    while (length > 0 && space[static_cast<std::size_t>(length) - 1] == '0') --length;
    if (length > 0 && space[static_cast<std::size_t>(length) - 1] == '.') --length;
    text_sink text{space};
    text.length = static_cast<std::size_t>(length);
    text += " s passed";
    record.detail.assign(text.text());
}

void note_deadline(const client_options &options, std::int64_t deadline_us,
                   exchange_record &record) {
    if (record.failure == exchange_failure::none || !deadline_passed(deadline_us)) return;
    fail_for_deadline(options, record);
}
