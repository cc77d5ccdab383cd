// Whether the cache nearest the client served a reply from its storage.
#pragma once

enum class cache_verdict { unknown, hit, miss, stale };

/// The header a verdict came from: the first of these present decides.
enum class verdict_source { none, cache_status, x_cache, via, x_varnish };

/// "hit", "miss", "stale", or nullptr for unknown.
constexpr const char *cache_verdict_text(cache_verdict verdict) {
    switch (verdict) {
        case cache_verdict::hit:
            return "hit";
        case cache_verdict::miss:
            return "miss";
        case cache_verdict::stale:
            return "stale";
        case cache_verdict::unknown:
            break;
    }
    return nullptr;
}
