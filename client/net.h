// Binding to a local address and connecting to the cache. Each name is looked
// up once per run and the address kept.
#pragma once

#include "time_pair.h"

/// Binds `socket` to `host` with any local port; 0 or -1.
int bind_local(int socket, const char *host);

/// Connects `socket` to the cache at `host` and `port` (its low 16 bits); 0
/// or -1. A failed name lookup returns -1 with the error number at 0. When
/// `start` is given, it gets the monotonic time just before the attempt.
int connect_cache(int socket, const char *host, int port, time_pair *start);
