// One request/reply exchange with the cache.
#pragma once

#include "exchange_record.h"

/// Connects, sends the request and the upload, copies the reply and closes,
/// filling `record`. With `phases`, the connection and the first reply byte
/// are timed too. A failure is left in the record for the caller to settle;
/// nothing is reported here but an upload that could not be sent.
void run_exchange(exchange_record &record, bool phases);
