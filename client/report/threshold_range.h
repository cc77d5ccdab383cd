// Threshold ranges as monitoring engines write them (the monitoring-plugins
// developer guidelines): "[@]START:END" on a decimal scale, both edges
// inside the range.
//
//   10      alerts below 0 or above 10 (START and its colon left out: 0)
//   10:     alerts below 10 (an empty END is plus infinity)
//   ~:10    alerts above 10 (~ is minus infinity)
//   10:20   alerts below 10 or above 20
//   @10:20  alerts from 10 to 20, both included ("@": inside, not outside)
//
// Numbers are decimals, "-5", "0.25": no exponent, no sign but a minus,
// no white space. A colon with nothing before it (":10") is no range.
#pragma once

#include <string_view>

#include "text_sink.h"

struct threshold_range {
    double start = 0;
    double end = 0;
    bool start_unbounded = false;  // ~: minus infinity
    bool end_unbounded = false;    // "START:": plus infinity
    bool inside = false;           // @: alerts inside the range, edges included
};

enum class range_problem {
    none,
    empty,            // no text, or "@" alone
    not_a_number,     // an edge that is no decimal (or too large for a double)
    start_above_end,  // START greater than END
};

struct range_reading {
    threshold_range range;
    range_problem problem = range_problem::none;
};

/// The range `text` writes; a problem for anything else.
range_reading read_threshold_range(std::string_view text);

/// Whether `value` raises the alert of `range`.
bool range_alerts(const threshold_range &range, double value);

/// The range from `minimum` up: alerts below it ("W:").
constexpr threshold_range at_least(double minimum) { return {minimum, 0, false, true, false}; }

/// The range up to `maximum`: alerts above it ("~:S").
constexpr threshold_range at_most(double maximum) { return {0, maximum, true, false, false}; }

/// Appends a decimal in the form ranges take: the shortest digits that read
/// back as `value`, never an exponent ("50", "0.25", "-3").
void append_range_number(text_sink &out, double value);

/// Appends `range` as the guidelines write it, shortest form: "10", "10:",
/// "~:10", "10:20", "@10:20"; read_threshold_range reads it back as it was.
void append_range(text_sink &out, const threshold_range &range);
