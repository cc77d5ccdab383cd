#include "load_schedule.h"

namespace {

constexpr std::int64_t ns_per_s_milli = 1'000'000'000'000;  // ns a second, times 1000

}  // namespace

std::int64_t due_offset_ns(load_rate rate, std::int64_t index) {
    if (rate.milli_per_s <= 0 || index <= 0) return 0;
    // In 128 bits: index * 10^12 passes 64 bits after 9.2 million requests.
    const auto product = static_cast<__int128>(index) * ns_per_s_milli;
    return static_cast<std::int64_t>(product / rate.milli_per_s);
}

std::int64_t requests_due_within(load_rate rate, std::int64_t duration_ns) {
    if (rate.milli_per_s <= 0) return -1;
    if (duration_ns <= 0) return 0;
    // The count of i >= 0 with floor(i * 10^12 / r) < d, that is i * 10^12 < d * r
    // (both sides whole), which is ceil(d * r / 10^12).
    const auto bound = static_cast<__int128>(duration_ns) * rate.milli_per_s;
    return static_cast<std::int64_t>((bound + ns_per_s_milli - 1) / ns_per_s_milli);
}

std::int64_t planned_requests(load_rate rate, std::int64_t requests, std::int64_t duration_ns) {
    const std::int64_t by_time = duration_ns > 0 ? requests_due_within(rate, duration_ns) : -1;
    if (requests <= 0) return by_time;
    if (by_time < 0) return requests;
    return requests < by_time ? requests : by_time;
}

std::int64_t thread_share(std::int64_t total, int thread, int threads) {
    if (total < 0) return -1;
    if (threads <= 0 || thread < 0 || thread >= threads) return 0;
    const std::int64_t whole = total / threads;
    return whole + (thread < total % threads ? 1 : 0);
}
