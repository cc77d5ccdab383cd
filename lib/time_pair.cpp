/*
 * Subtracts two instants field by field, so a negative microsecond difference lowers the seconds'
 * share: (1 s, 900000 us) to (2 s, 100000 us) is 1000 - 800 = 200 ms.
 */
#include "time_pair.h"

std::int32_t elapsed_ms(time_pair start, time_pair end) {
    return static_cast<std::int32_t>((end.seconds - start.seconds) * 1000 +
                                     (end.microseconds - start.microseconds) / 1000);
}

std::int32_t elapsed_us(time_pair start, time_pair end) {
    return static_cast<std::int32_t>((end.seconds - start.seconds) * 1000000 +
                                     (end.microseconds - start.microseconds));
}

double elapsed_seconds(time_pair start, time_pair end) {
    return static_cast<double>(end.seconds - start.seconds) +
           static_cast<double>(end.microseconds - start.microseconds) / 1000000.0;
}
