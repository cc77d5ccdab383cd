// The largest upload from a pipe, FIFO or device. Defined by the program
// that links the tool's layers, so a test build can set a smaller one.
#pragma once

#include <cstdint>

extern const std::int64_t upload_spool_limit;
