// Ping mode's JSON Lines on standard output (-J): an object per exchange,
// written as the exchange ends, and a closing summary object.
#pragma once

#include "exchange_record.h"
#include "reply_head.h"

/// Writes the object of one exchange, failed or not, and counts it.
void json_exchange(const exchange_record &record, const head_facts &facts);

/// Writes the summary object over the counted exchanges.
void json_summary();
