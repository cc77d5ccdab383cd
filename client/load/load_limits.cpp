#include "load_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>

namespace {

// The two numbers of /proc/sys/net/ipv4/ip_local_port_range; false when it
// cannot be read.
bool read_port_range(std::int64_t &low, std::int64_t &high) {
    const int fd = open("/proc/sys/net/ipv4/ip_local_port_range", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<char, 64> text{};
    const ssize_t length = read(fd, text.data(), text.size() - 1);
    close(fd);
    if (length <= 0) return false;
    std::array<std::int64_t, 2> values{};
    std::size_t found = 0;
    bool in_number = false;
    for (ssize_t i = 0; i < length && found < values.size(); ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        if (c >= '0' && c <= '9') {
            values[found] = values[found] * 10 + (c - '0');
            in_number = true;
        } else if (in_number) {
            ++found;
            in_number = false;
        }
    }
    if (in_number) ++found;
    if (found != 2 || values[1] < values[0]) return false;
    low = values[0];
    high = values[1];
    return true;
}

}  // namespace

limit_check check_load_limits(std::int64_t connections, int threads) {
    limit_check check;
    check.descriptors_needed = descriptors_for(connections, threads);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const auto needed = static_cast<rlim_t>(check.descriptors_needed);
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed &&
            (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed)) {
            rlimit raised = limit;
            raised.rlim_cur = needed;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        const auto as_count = [](rlim_t value) {
            return value == RLIM_INFINITY ? INT64_MAX : static_cast<std::int64_t>(value);
        };
        check.soft_limit = as_count(limit.rlim_cur);
        check.hard_limit = as_count(limit.rlim_max);
        check.descriptors_short = check.soft_limit < check.descriptors_needed;
    }
    if (read_port_range(check.port_low, check.port_high))
        check.ports_short = connections > check.port_high - check.port_low + 1;
    return check;
}
