#include "exchange_loop.h"

#include <sys/select.h>

#include <cstdint>

#include "clock.h"
#include "exchange.h"
#include "exchange_failure.h"
#include "interrupt.h"
#include "options.h"
#include "ping_json.h"
#include "ping_report.h"
#include "reply.h"
#include "reply_head.h"
#include "timed_io.h"

namespace {

// A wait on no descriptors; a signal ends it early.
void pause_for(std::int64_t microseconds) {
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(microseconds / 1'000'000);
    wait.tv_usec = static_cast<suseconds_t>(microseconds % 1'000'000);
    select(0, nullptr, nullptr, nullptr, &wait);
}

// Reports a ping exchange and waits out the rest of the interval when
// another exchange follows.
void report_and_pace(const exchange_record &record, bool phases) {
    // The head is read after the measured span, from the bytes it kept.
    const head_facts facts = phases ? read_reply_head(kept_reply_start()) : head_facts{};
    // A reply cut by an error keeps its report line unless -c counts it failed.
    const bool failed =
        record.failure != exchange_failure::none &&
        (record.failure != exchange_failure::reply_read || options.continue_on_failure);
    if (failed)
        report_failure(record);
    else
        report_exchange(record, facts);
    if (options.ping_json) json_exchange(record, facts);

    const std::int64_t index = record.sequence - 1;
    const bool another_follows = options.ping_count == 0 || index + 1 < options.ping_count;
    const std::int64_t taken = span_us(record.start, record.end);
    if (another_follows && taken < options.ping_interval_us)
        pause_for(options.ping_interval_us - taken);
}

}  // namespace

int run_exchange_loop() {
    const bool ping = options.ping_mode;
    const bool phases = ping && (options.ping_details || options.ping_json);
    const std::int64_t limit = ping ? options.ping_count : 1;
    if (ping) install_interrupt_handler();
    setup_transfer_alarm(options.transfer_limit_s, ping && options.continue_on_failure);
    prepare_reply_output(options.print_body, phases);
    for (std::int64_t index = 0; limit == 0 || index < limit; ++index) {
        exchange_record record;
        record.sequence = index + 1;
        if (options.ping_json) current_time(&record.wall_start);
        run_exchange(record, phases);
        disarm_transfer_alarm();
        if (stop_requested || record.interrupted) break;
        if (failure_ends_run(record)) {
            if (options.ping_json) {
                json_exchange(record, head_facts{});
                json_summary();
            }
            end_run_for(record);
        }
        if (ping) report_and_pace(record, phases);
    }
    if (!ping) return 0;
    report_summary();
    if (options.ping_json) json_summary();
    return every_exchange_failed() ? 1 : 0;
}
