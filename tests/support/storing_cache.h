// The verdicts of a cache that stores every object, as a scripted cache's
// answer: a miss the first time a request line is asked for (taking
// `miss_delay_ms`, as a fetch from the origin would), a hit after.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "scripted_cache.h"

struct storing_cache {
    std::mutex mutex;
    std::set<std::string> stored;
    int hits = 0;
    int misses = 0;

    scripted_answer answer(const std::string &head, int miss_delay_ms) {
        const std::string line = head.substr(0, head.find("\r\n"));
        std::lock_guard lock(mutex);
        const bool hit = !stored.insert(line).second;
        (hit ? hits : misses) += 1;
        return {std::string("HTTP/1.1 200 OK\r\nX-Cache: ") + (hit ? "HIT" : "MISS") +
                    "\r\nContent-Length: 2\r\n\r\nok",
                hit ? 0 : miss_delay_ms};
    }
};
