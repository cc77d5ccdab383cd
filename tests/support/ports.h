// Loopback ports and listeners for tests that need a port in a known state.
#pragma once

#include <vector>

/// A port of the IPv4 loopback address that nothing listens on: a
/// connection to it is refused, and a server may take it.
int free_port();

/// A listener on the IPv4 loopback address with a queue of one, from which
/// the test accepts by hand, or not at all; its descriptor, and its port in
/// `port`.
int listen_unaccepted(int &port);

/// Connects to the IPv4 loopback `port` of a listener that accepts nothing
/// until its queue is full, so that a further handshake is dropped and hangs;
/// the connections made, for the caller to close.
std::vector<int> fill_listen_queue(int port);
