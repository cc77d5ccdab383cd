#include "render.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::array<char, 5120> errno_buffer;
std::array<char, 128> http_date_buffer;
std::array<char, 128> log_time_buffer;
std::array<char, 24> int_buffer;

}  // namespace

const char *errno_text() {
    const int e = errno;
    // strerrorname_np knows exactly the numbers that have a message.
    if (e >= 0 && strerrorname_np(e) != nullptr) {
        std::snprintf(errno_buffer.data(), errno_buffer.size(), "(%d) %s", e, std::strerror(e));
    } else {
        std::snprintf(errno_buffer.data(), errno_buffer.size(), "(%d) Unknown", e);
    }
    return errno_buffer.data();
}

const char *http_date_text(std::time_t seconds) {
    http_date_buffer[0] = '\0';
    std::tm t{};
    if (gmtime_r(&seconds, &t) == nullptr) return http_date_buffer.data();
    // Formatted by hand so the names stay English under any locale.
    std::snprintf(http_date_buffer.data(), http_date_buffer.size(),
                  "%s, %02d %s %lld %02d:%02d:%02d GMT", day_names[t.tm_wday], t.tm_mday,
                  month_names[t.tm_mon], t.tm_year + 1900LL, t.tm_hour, t.tm_min, t.tm_sec);
    return http_date_buffer.data();
}

const char *log_time_text(std::time_t seconds) {
    log_time_buffer[0] = '\0';
    std::tm utc{};
    std::tm local{};
    if (gmtime_r(&seconds, &utc) == nullptr || localtime_r(&seconds, &local) == nullptr) {
        return log_time_buffer.data();
    }
    int day_difference = local.tm_yday - utc.tm_yday;
    // The two dates straddle a year end.
    if (day_difference > 1) day_difference = -1;
    if (day_difference < -1) day_difference = 1;
    const int offset =
        day_difference * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    // The sign is written on its own: a zone less than an hour west of UTC has
    // 0 hours and still needs its minus sign.
    const int magnitude = std::abs(offset);
    std::snprintf(log_time_buffer.data(), log_time_buffer.size(),
                  "%02d/%s/%lld:%02d:%02d:%02d %c%02d%02d", local.tm_mday,
                  month_names[local.tm_mon], local.tm_year + 1900LL, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', (magnitude / 60) % 24, magnitude % 60);
    return log_time_buffer.data();
}

const char *int_text(int value) {
    std::snprintf(int_buffer.data(), int_buffer.size(), "%d", value);
    return int_buffer.data();
}
