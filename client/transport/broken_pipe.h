// The broken-pipe notice of an upload.
#pragma once

#include <csignal>

/// How many broken pipes the handler has noticed; an upload compares it
/// before and after each write to stop at the first.
extern volatile std::sig_atomic_t broken_pipes;

/// Installs on_broken_pipe; false, with errno set, when it cannot.
bool install_pipe_handler();

/// Prints "SIGPIPE received." and returns, so the failing write reports itself.
/// When standard error is itself the broken pipe, the notice's own write
/// raises the signal once more; that echo is let go without a second notice.
void on_broken_pipe(int signal_number);
