// The one decision about a purge and the check after it: whether the check
// runs, and what the check's reply says about the object at that cache.
#pragma once

#include "cache_verdict.h"
#include "exchange_record.h"

enum class purge_ending {
    purged,        // the check got 504 or a miss: the cache holds the object no more
    still_cached,  // the check was answered from the cache's storage
    not_verified,  // the check's reply says neither (a 403 without a verdict, say)
    refused,       // the purge got a 4xx or 5xx other than 404; no check was made
    failed,        // the purge or the check failed as an exchange
};

/// Whether the purge's status refuses it: a 4xx or 5xx other than 404, which
/// says only that nothing was stored, so the check still runs.
constexpr bool purge_refused(int status) { return status >= 400 && status <= 599 && status != 404; }

/// What the check's reply (its status, -1 when none, and the cache verdict)
/// says. A 504 to only-if-cached is the cache saying it has no copy.
constexpr purge_ending judge_check(int status, cache_verdict verdict) {
    if (status == 504 || verdict == cache_verdict::miss) return purge_ending::purged;
    if (verdict == cache_verdict::hit || verdict == cache_verdict::stale)
        return purge_ending::still_cached;
    // Without a verdict a success or redirect can only have come from storage.
    if (status >= 200 && status <= 399) return purge_ending::still_cached;
    return purge_ending::not_verified;
}

/// Whether the check follows the purge: the purge neither failed as an
/// exchange nor was refused.
constexpr bool check_follows(const exchange_record &purge) {
    return purge.failure == exchange_failure::none && !purge_refused(purge.status);
}

/// The ending of the steps made: `check` is null when none followed.
constexpr purge_ending purge_ending_of(const exchange_record &purge, const exchange_record *check) {
    if (purge.failure != exchange_failure::none) return purge_ending::failed;
    if (purge_refused(purge.status)) return purge_ending::refused;
    if (check == nullptr) return purge_ending::not_verified;
    if (check->failure != exchange_failure::none) return purge_ending::failed;
    return judge_check(check->status, check->verdict);
}
