// Reading a descriptor to its end.
#pragma once

#include <string>

/// Reads `fd` until its end or an error (a pseudo-terminal's master ends so,
/// once its last slave closed); the bytes. Blocks while the writer holds on.
std::string read_all(int fd);
