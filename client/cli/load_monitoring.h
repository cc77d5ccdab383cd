// The monitoring of a load run (--rate): the check (--nagios) at its end,
// and the metrics file (--metrics), written before the run (a file that
// cannot be written stops it), from the run's callback once a second
// whenever --metrics-every has passed since the last writing, and at the
// end. The run reaches these from cli/run_load.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "load_report.h"
#include "load_run.h"
#include "options.h"
#include "setup_problem.h"

struct load_monitoring {
    const char *metrics_path = nullptr;  // none: no metrics file
    std::int64_t every_ns = 0;
    std::int64_t due_ns = 0;  // from the start: when the next writing is due
    std::span<char> text;     // made once, before the run
    bool failing = false;     // the last writing failed, and was told
};

/// Readies the metrics file when the options ask for one, and writes it
/// with zero counts; the failure when it cannot be written.
setup_failure ready_load_metrics(load_monitoring &monitoring, const client_options &options,
                                 const load_report_facts &facts);

/// Whether the run's callback must be called for the metrics.
bool metrics_each_second(const load_monitoring &monitoring);

/// From the run's callback: writes the file when it is due.
void load_metrics_in_run(load_monitoring &monitoring, const load_progress &progress,
                         const load_report_facts &facts);

/// At the run's end: writes the file with the run's figures.
void load_metrics_at_end(load_monitoring &monitoring, const load_result &result,
                         const load_report_facts &facts);

/// Gives the text's room back.
void release_load_monitoring(load_monitoring &monitoring);

/// The check's output for the run on standard output; its exit status.
int finish_load_check(const client_options &options, const load_result &result,
                      const load_report_facts &facts);

/// A cache that cannot be reached before the run: under --nagios the check
/// is CRITICAL with `failure` (the failure's text) as its reason, else
/// `message` goes to standard error; the exit status.
int tell_load_unreached(const client_options &options, const load_report_facts &facts,
                        std::string_view failure, std::string_view message);
