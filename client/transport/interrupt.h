// The interrupt that ends a ping series: the exchange under way is not
// reported, the summary of the earlier ones is.
#pragma once

#include <csignal>

/// Set by the interrupt handler; read after each exchange.
extern volatile std::sig_atomic_t stop_requested;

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
