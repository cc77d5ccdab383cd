// promtool, Prometheus's own checker of the text format: where it is, and
// what it says of a metrics file.
#pragma once

#include <string>

#include "run_client.h"

/// Its path, or empty when Prometheus is not installed.
std::string promtool_path();

/// What `promtool check metrics` says of the file at `path`, and its status.
client_result promtool_check_file(const std::string &path);

/// promtool finds nothing to say of the file at `path` (when it is
/// installed): a test failure otherwise.
void expect_promtool_clean(const std::string &path);
