#include "run_series.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "clock.h"
#include "exchange_outcome.h"
#include "explain_lines.h"
#include "failure_text.h"
#include "histogram_text.h"
#include "interrupt.h"
#include "json_line.h"
#include "key_colour.h"
#include "messages.h"
#include "metrics_file.h"
#include "output_writer.h"
#include "pace_schedule.h"
#include "pause.h"
#include "reply_head.h"
#include "report_line.h"
#include "run_check.h"
#include "run_deadline.h"
#include "setup_problem.h"
#include "signal_ending.h"
#include "status_judge.h"
#include "target_lines.h"
#include "time_limit.h"
#include "url_note.h"

namespace {

// The local date and time now, for a report line.
std::tm local_now() {
    time_pair now;
    current_time(&now);
    const time_t seconds = static_cast<time_t>(now.seconds);
    std::tm local{};
    // Outside the time zone's range the line is dated in UTC rather than not at all.
    if (localtime_r(&seconds, &local) == nullptr) gmtime_r(&seconds, &local);
    return local;
}

// How the run stands after a report went out.
enum class stream_state { open, gone };

stream_state put_report(std::string_view text) {
    return write_report(text) == EPIPE ? stream_state::gone : stream_state::open;
}

// The name reports give a cache: only when the run has several.
std::string_view target_of(const run_context &run, const cache_run &cache) {
    return run.several ? cache.name : std::string_view();
}

// Writes the explain lines of an exchange to standard error (-E), each
// after its cache's name when the run has several.
stream_state put_explain(const run_context &run, report_space &lines, const cache_run &cache,
                         const exchange_record &record) {
    text_sink explain{lines.explain};
    format_explain_lines(explain, record, run.options->only_if_cached);
    if (!run.several) return put_report(explain.text());
    text_sink named{lines.named};
    append_target_lines(named, explain.text(), cache.name);
    return put_report(named.text());
}

// Writes the JSON object of an exchange; the error of standard output, or 0.
int put_json_exchange(report_space &lines, const exchange_record &record, bool success,
                      std::string_view target) {
    text_sink json{lines.json};
    format_json_exchange(json, record, success, target);
    return write_output(json.text());
}

int put_json_summary(const run_context &run, report_space &lines, const series &s,
                     std::string_view target) {
    text_sink json{lines.json};
    format_json_summary(json, s, target, run.options->url.data());
    return write_output(json.text());
}

// The JSON summary of each cache, in order; the error of standard output, or 0.
int put_json_summaries(run_context &run, report_space &lines) {
    for (std::size_t i = 0; i < run.cache_count; ++i) {
        const cache_run &cache = run.caches[i];
        const int error = put_json_summary(run, lines, cache.tallies, target_of(run, cache));
        if (error != 0) return error;
    }
    return 0;
}

int output_failed(int error) {
    return tell_setup_failure({.kind = setup_problem::output_write, .error = error});
}

struct summaries_written {
    int status = -1;              // the run's status when writing them failed, else -1
    bool a_cache_failed = false;  // a cache's exchanges all failed
};

summaries_written put_summaries(run_context &run, report_space &lines);

// Ends the run for a failure that ends it: with -J its object first. A ping
// series with exchanges before this one keeps them: its summaries (which
// count this one failed, as the -J summary always did) come before the
// failure's message, so the message stays the last line. Otherwise only
// the -J summaries, as before.
int end_for(run_context &run, report_space &lines, const cache_run &cache,
            const exchange_record &record, bool after_others) {
    const bool keeps_series = run.ping && after_others;
    if (run.options->ping_json) {
        int error = put_json_exchange(lines, record, false, target_of(run, cache));
        if (error == 0 && !keeps_series) error = put_json_summaries(run, lines);
        if (error != 0) return output_failed(error);
    }
    if (keeps_series) {
        const summaries_written summaries = put_summaries(run, lines);
        if (summaries.status >= 0) return summaries.status;
    }
    std::array<char, text_buffer_size * 2> space{};
    text_sink message{space};
    append_failure_message(message, record);
    write_report(message.text());
    return 1;
}

// Writes a ping report line, its key words coloured when `colour` says.
stream_state put_report_line(std::string_view line, const exchange_record &record, bool failure,
                             bool colour) {
    if (!colour) return put_report(line);
    // Room for the line and two key words' escape sequences.
    std::array<char, report_line_limit + 32> space{};
    text_sink coloured{space};
    colour_report_line(coloured, line, record, failure);
    return put_report(coloured.text());
}

// Reports a ping exchange; the exit status when the run must end, else -1.
int report_exchange(run_context &run, report_space &lines, const cache_run &cache,
                    const exchange_record &record, const exchange_outcome &outcome, bool colour) {
    const client_options &options = *run.options;
    const std::string_view target = target_of(run, cache);
    text_sink line{lines.line};
    const bool failure = outcome.line == report_line_kind::failure;
    if (failure)
        format_failure_line(line, record, local_now(), target);
    else
        format_exchange_line(line, record, local_now(), options.ping_details, target);
    // A report stream whose reader has gone for good ends the run.
    if (put_report_line(line.text(), record, failure, colour) == stream_state::gone) return 1;
    if (options.explain && outcome.line == report_line_kind::exchange &&
        put_explain(run, lines, cache, record) == stream_state::gone)
        return 1;
    if (options.ping_json) {
        const int error = put_json_exchange(lines, record, outcome.success, target);
        if (error != 0) return output_failed(error);
    }
    return -1;
}

std::int64_t monotonic_us() {
    time_pair now;
    monotonic_time(&now);
    return now.seconds * 1'000'000 + now.microseconds;
}

// Waits until the next exchange is due, however the one before ended, and
// notes its start; true when it starts late.
bool start_on_schedule(pace_schedule &schedule, std::int64_t deadline_us) {
    std::int64_t now = monotonic_us();
    std::int64_t due = schedule.origin_us >= 0 ? next_due_us(schedule) : now;
    if (deadline_us >= 0 && due > deadline_us) due = deadline_us;  // no wait past the deadline
    const bool paused = now < due;
    if (paused) {
        pause_until({due / 1'000'000, due % 1'000'000});
        now = monotonic_us();
    }
    return note_start(schedule, now, paused);
}

// The outcome of an exchange in this run. Among several caches under -c, a
// name that does not resolve fails only its own cache's exchanges: the
// others are not to blame and go on.
exchange_outcome outcome_in_run(const run_context &run, const exchange_record &record,
                                bool series_goes_on) {
    exchange_outcome outcome = classify(record.failure, series_goes_on);
    if (record.failure == exchange_failure::host_unknown && series_goes_on && run.several)
        outcome.ends_run = false;
    return outcome;
}

// The summaries of the caches in order: with -G each one's histogram, with
// -J its object.
summaries_written put_summaries(run_context &run, report_space &lines) {
    summaries_written written;
    for (std::size_t i = 0; i < run.cache_count; ++i) {
        const cache_run &cache = run.caches[i];
        const std::string_view target = target_of(run, cache);
        text_sink summary{lines.summary};
        format_summary(summary, cache.tallies, run.options->ping_details, target);
        if (run.options->ping_histogram) {
            text_sink rows{lines.explain};
            format_series_histogram(rows, cache.tallies.totals);
            append_target_lines(summary, rows.text(), target);
        }
        if (put_report(summary.text()) == stream_state::gone) return {.status = 1};
        if (run.options->ping_json) {
            const int error = put_json_summary(run, lines, cache.tallies, target);
            if (error != 0) return {.status = output_failed(error)};
        }
        written.a_cache_failed = written.a_cache_failed || every_exchange_failed(cache.tallies);
    }
    return written;
}

// The summaries; 1 when a cache's exchanges all failed, else 0.
int report_end(run_context &run, report_space &lines) {
    const summaries_written summaries = put_summaries(run, lines);
    if (summaries.status >= 0) return summaries.status;
    return summaries.a_cache_failed ? 1 : 0;
}

// The signal that ends a series once its summary is out, or 0: the time
// limit's, or a termination request's.
int ending_signal() {
    if (limit_ended_series) return SIGALRM;
    if (termination_requested) return SIGTERM;
    return 0;
}

// The one -D line of a single request, after its reply.
stream_state put_single_details(const run_context &run, report_space &lines, const cache_run &cache,
                                const exchange_record &record) {
    text_sink line{lines.line};
    format_exchange_line(line, record, local_now(), true, target_of(run, cache));
    return put_report(line.text());
}

// Whether the reply just copied deserves the URL's hint: its kept head
// says 400. Read only for a URL that has a hint.
bool note_due(const run_context &run, url_note note) {
    if (note == url_note::none || run.output.capture == nullptr) return false;
    return url_note_due(note, read_reply_head(run.output.capture->text()).status);
}

// Ends a run whose deadline passed: the exchange it cut (`cache`, or none
// between exchanges) reported as failed, then the summaries; status 1.
int end_at_deadline(run_context &run, report_space &lines, const cache_run *cache,
                    const exchange_record &record, bool colour) {
    run.check.deadline_passed = true;
    write_metrics(run);
    if (run.options->nagios) return finish_check(run);
    if (!run.ping) {
        std::array<char, text_buffer_size * 2> space{};
        text_sink message{space};
        append_failure_message(message, record);
        write_report(message.text());
        return 1;
    }
    if (cache != nullptr) {
        const int status =
            report_exchange(run, lines, *cache, record, classify(record.failure, false), colour);
        if (status >= 0) return status;
    }
    const int status = report_end(run, lines);
    return status != 0 ? status : 1;
}

// What the loop of a series keeps from one exchange to the next.
struct series_loop {
    bool series_goes_on = false;  // -c: a failure does not end the series
    url_note note = url_note::none;
    bool noted = false;   // the URL's hint was told
    bool colour = false;  // key words in colour (--color)
    bool check = false;   // --nagios: the check's line alone tells the run
};

// What the loop does after an exchange was settled.
constexpr int go_on = -1;
constexpr int stop_series = -2;

// Settles exchange `c` of round `index`: judges, counts and reports it. The
// run's exit status when it ends here, else go_on or stop_series.
int settle_exchange(run_context &run, series_loop &loop, cache_run &cache, std::size_t c,
                    std::int64_t index, exchange_record &record, bool late) {
    const client_options &options = *run.options;
    report_space &lines = *run.reports;
    // The check judges the latest reading of the origin's certificate.
    if (record.certificate_s) run.check.certificate_s = record.certificate_s;
    // The exchange the limit cut is not reported: the process ends by the
    // alarm, as it did before it kept the summary.
    if (limit_ended_series) return stop_series;
    if (record.upload_failed && !loop.check) write_report("client: ERROR: Cannot send file.\n");
    if (stop_requested || record.interrupted) return stop_series;
    judge_status(options, record);
    note_deadline(options, run.deadline_us, record);
    const exchange_outcome outcome = outcome_in_run(run, record, loop.series_goes_on);
    series_add(cache.tallies, record, outcome);
    if (late) ++cache.tallies.late;
    if (loop.check && (outcome.ends_run || (!run.ping && !outcome.success)))
        note_check_failure(run.check, c, record);
    if (record.failure == exchange_failure::run_deadline)
        return end_at_deadline(run, lines, &cache, record, loop.colour);
    if (outcome.ends_run) {
        write_metrics(run);
        return loop.check ? finish_check(run)
                          : end_for(run, lines, cache, record, index > 0 || c > 0);
    }
    const bool tell_note = !loop.check && !loop.noted && note_due(run, loop.note);
    loop.noted = loop.noted || tell_note;
    if (!run.ping) {
        if (options.ping_details && !loop.check) put_single_details(run, lines, cache, record);
        if (options.explain && !loop.check) put_explain(run, lines, cache, record);
        if (tell_note) write_report(url_note_text(loop.note));
        return go_on;
    }
    metrics_after_exchange(run);
    if (loop.check) return go_on;
    const int status = report_exchange(run, lines, cache, record, outcome, loop.colour);
    if (status >= 0) return status;
    if (tell_note && put_report(url_note_text(loop.note)) == stream_state::gone) return 1;
    return go_on;
}

}  // namespace

int run_series(run_context &run) {
    const client_options &options = *run.options;
    report_space &lines = *run.reports;
    plan_output(run.output, options.print_body);
    series_loop loop{
        .series_goes_on = run.ping && options.continue_on_failure,
        // The hint for a URL a cache refuses is told once, after the first 400.
        .note = url_note_for(options.url.data(), options.tunnel),
        .colour = run.ping &&
                  colour_on(options.colour, isatty(STDERR_FILENO) == 1, std::getenv("NO_COLOR")),
        .check = options.nagios,
    };
    const std::int64_t limit = run.ping ? options.ping_count : 1;
    pace_schedule schedule{options.ping_interval_us};
    run.deadline_us = start_run_deadline(options);
    bool stopped = false;
    for (std::int64_t index = 0; !stopped && (limit == 0 || index < limit); ++index) {
        // Each round is one exchange with each cache in the listed order;
        // the schedule paces the rounds' starts.
        const bool late = start_on_schedule(schedule, run.deadline_us);
        if (deadline_passed(run.deadline_us)) {
            exchange_record passed;
            fail_for_deadline(options, passed);
            return end_at_deadline(run, lines, nullptr, passed, loop.colour);
        }
        for (std::size_t c = 0; c < run.cache_count && !stopped; ++c) {
            cache_run &cache = run.caches[c];
            exchange_record record;
            record.sequence = index + 1;
            const std::span<const char> request(cache.request_text.data(), cache.request_length);
            run_exchange(run.exchange, call_of(cache, request, run.head_request), record);
            disarm_transfer_alarm();
            const int settled = settle_exchange(run, loop, cache, c, index, record, late);
            if (settled >= 0) return settled;
            stopped = settled == stop_series;
        }
    }
    write_metrics(run);
    if (loop.check) return finish_check(run);
    if (!run.ping) return 0;
    const int status = report_end(run, lines);
    if (const int signal_number = ending_signal(); signal_number != 0) end_by_signal(signal_number);
    return status;
}
