/*
 * Sets the program's upload spool limit to the default size.
 */
#include "spool_limit.h"

#include "upload.h"

const std::int64_t upload_spool_limit = default_spool_limit;
