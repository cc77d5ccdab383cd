// --fail and --expect-status: whether a reply's status fails its exchange.
#pragma once

#include <string_view>

#include "exchange_record.h"
#include "options.h"

/// Whether the options judge statuses, so each reply's head must be read.
bool judges_status(const client_options &options);

/// The final status line's code and reason as `head` holds them ("502 Bad
/// Gateway"), for the status `status`; empty when no such line is kept.
std::string_view status_line_text(std::string_view head, int status);

/// Fails an exchange that otherwise succeeded when the options refuse its
/// status: a status of 400 or more under --fail, or one --expect-status
/// does not list. A reply without a readable status is not judged.
void judge_status(const client_options &options, exchange_record &record);
