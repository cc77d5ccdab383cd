// The upload file: opened once, sent as the body of every exchange.
#pragma once

#include <cstdint>

/// The open upload file, or -1 while there is none. Always a regular file:
/// any other kind is spooled into one at start.
extern int upload_fd;

/// The upload's size in bytes, taken right after opening it: what the head
/// declares and what every exchange sends.
extern std::int64_t upload_size;

/// Opens `path` and installs the broken-pipe notice; exits with status -1 and
/// "PROGRAM: can't open file ((N) message)" when the file cannot be opened or
/// is a directory. A pipe, FIFO or device is read whole into a spool first.
void open_upload(const char *program, const char *path);

/// Sends upload_size bytes of the file from its first byte; false when a read
/// or write failed, the pipe broke, or the file now ends sooner. A file that
/// grew is cut at upload_size.
bool send_upload(int socket);
