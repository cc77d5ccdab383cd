// The values of the monitoring options (--expect-status, --max-time, the
// thresholds of --nagios, --metrics), each read whole, and the checks that
// go across them and the other options.
#pragma once

#include "option_values.h"
#include "options.h"

/// Applies a monitoring option's value to `settings`; false, with the note
/// naming the option as typed, for a value it refuses.
bool apply_monitoring_value(client_options &settings, const given_option &given, usage_note &note);

/// The options --nagios and --metrics cannot go with, given as `nagios`,
/// `metrics`, `json` and `purge` (row nullptr: not given); false, with the
/// note, for such a pair.
bool check_monitoring_combinations(const given_option &nagios, const given_option &metrics,
                                   const given_option &json, const given_option &purge,
                                   usage_note &note);

/// --certificate-days (`certificate`) needs a certificate to read: the
/// tunnel (`tunnel`, -C) to an https:// `url`; false, with the note naming
/// the option as typed, without them.
bool check_certificate_source(const given_option &certificate, const given_option &tunnel,
                              const char *url, usage_note &note);
