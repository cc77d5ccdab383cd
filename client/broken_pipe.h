// The broken-pipe notice of an upload.
#pragma once

/// Installs on_broken_pipe; prints "Cannot set PIPE signal." and exits with
/// status -1 when it cannot.
void install_pipe_handler();

/// Prints "SIGPIPE received." and returns, so the failing write reports itself.
void on_broken_pipe(int signal_number);
