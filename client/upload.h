// The upload file: opened once, sent whole as the body of every exchange.
#pragma once

#include <cstdint>

/// The open upload file, or -1 while there is none.
extern int upload_fd;

/// The upload file's size in bytes, taken right after opening it.
extern std::int64_t upload_size;

/// Opens `path` and installs the broken-pipe notice; exits with status -1 and
/// "PROGRAM: can't open file ((N) message)" when the file cannot be opened.
void open_upload(const char *program, const char *path);

/// Sends the whole file from its first byte; false when a read or write failed.
bool send_upload(int socket);
