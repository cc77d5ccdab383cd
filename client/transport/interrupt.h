// The interrupt that ends a ping series: the exchange under way is not
// reported, the summary of the earlier ones is. A termination request
// (SIGTERM) ends it the same way, and then the process by that signal.
#pragma once

#include <csignal>

/// Set by the interrupt handler; read after each exchange.
extern volatile std::sig_atomic_t stop_requested;

/// Set by the termination handler along with stop_requested: once the
/// summary is out, the run ends by SIGTERM as it would have without one.
extern volatile std::sig_atomic_t termination_requested;

/// The connection of the exchange under way, or -1. The handler shuts its
/// reading side, so a connection attempt or a read that starts just after
/// the interrupt ends at once instead of waiting for the cache.
extern volatile std::sig_atomic_t interruptible_socket;

/// Shuts the reading side of `fd` when an interrupt has come already. One
/// that landed before the handler knew the socket (in the pause between
/// exchanges, or before the connection attempt began) thus ends the waits of
/// the exchange under way as promptly as one that lands during them.
void shut_if_interrupted(int fd);

/// Sets stop_requested and prints "Interrupted.".
void on_interrupt(int signal_number);

/// Installs on_interrupt, unless the interrupt signal is ignored or handled.
/// It does not restart calls, so a wait for the cache ends at once. False,
/// with errno set, when the signal's action cannot be read or set.
bool install_interrupt_handler();

/// Sets stop_requested and termination_requested, and ends the wait under
/// way as on_interrupt does; prints nothing.
void on_termination(int signal_number);

/// Installs on_termination for SIGTERM, on the same terms as the interrupt's
/// handler: only for a ping series, whose summary would otherwise be lost.
bool install_termination_handler();
