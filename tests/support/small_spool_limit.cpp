// The upload spool's limit of the small-spool test build: small enough to
// reach without writing a gigabyte.
#include "spool_limit.h"

const std::int64_t upload_spool_limit = 100000;
