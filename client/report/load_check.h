// The check for a monitoring engine (--nagios) of a load run (--rate): the
// run's figures as a series' check_figures, judged as ping mode's series
// is, told as the same one line with load mode's own performance data.
//
// The figures: the count is the requests that ended (replied or failed),
// the failed are the failed requests of every kind, the times are the
// replies' latencies from their due times (the summary's "all" row), the
// hits are the replies the cache called hits. So --warning and --critical
// judge the latency --stat names (p90 unless told), --warning-loss and
// --critical-loss the failed share of the requests, --min-hits the hit
// share of the replies. A run in which no request got its reply is
// CRITICAL, as is a cache that cannot be reached before the run (its
// failure's text decides it); one in which no request ended is UNKNOWN.
//
// PERFDATA: requests, rate (achieved, a second), hits and origin (in % of
// the replies), loss (in % of the requests), p50, p90, p99 and max (and avg
// under --stat avg) in s, failed. The latency thresholds, given in ms, go
// on the label of the statistic they judge, in seconds as its value is.
#pragma once

#include <string_view>

#include "check_figures.h"
#include "check_judgement.h"
#include "load_report.h"
#include "load_run.h"
#include "text_sink.h"

/// The figures of the run's tally, for the cache `facts` names.
check_figures load_check_figures(const load_tally &tally, const load_report_facts &facts);

/// The check's output for the run (one line and its line feed) against
/// `thresholds`, and its judgement. A non-empty `failure` is the text of a
/// failure that kept the run from starting: it decides the check.
check_judgement format_load_check(text_sink &out, const load_result &result,
                                  const load_report_facts &facts,
                                  const check_thresholds &thresholds,
                                  std::string_view failure = {});
