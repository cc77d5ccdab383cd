// The end of a load run by SIGINT or SIGTERM: at once, with the report of
// what was done. The handler sets a flag and makes a descriptor readable
// that every thread's event loop watches, so each loop wakes however long
// it meant to wait.
#pragma once

#include <csignal>

/// Set by the handler; read by every loop after each wait.
extern volatile std::sig_atomic_t load_stop_requested;

/// The descriptor the handler makes readable (an eventfd), or -1.
extern volatile std::sig_atomic_t load_stop_fd;

/// Makes the descriptor and installs the handler for SIGINT and SIGTERM,
/// each unless it is ignored; neither restarts calls. False, with errno
/// set, when either cannot be done.
bool install_load_stop();

/// Restores the signals' actions and closes the descriptor.
void remove_load_stop();
