// Reading a descriptor to its end, and writing bytes to one whole.
#pragma once

#include <string>
#include <string_view>

/// Reads `fd` until its end or an error (a pseudo-terminal's master ends so,
/// once its last slave closed); the bytes. Blocks while the writer holds on.
std::string read_all(int fd);

/// Writes all of `bytes` to `fd`, through short writes and interruptions;
/// false when a write fails (the reader gone, say) before the end.
bool write_all(int fd, std::string_view bytes);
