// The cache's credentials from --proxy-user: "USER:PASSWORD", or the user
// with the password on the first line of --proxy-password-file, as the
// value of a Proxy-Authorization line (Basic).
#pragma once

#include "options.h"
#include "request.h"
#include "setup_problem.h"

/// Writes the value into `space` and points `value` at it; none given
/// leaves `value` as it is. A failure names the file that cannot be read,
/// or a value too long for its line.
setup_failure ready_proxy_credentials(const client_options &options, text_buffer &space,
                                      const char *&value);
