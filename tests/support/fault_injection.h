// Running the client with faults injected by the preloaded shim
// (fault_shim.c): the environment entries that turn them on.
#pragma once

#include <string>
#include <vector>

/// The entries that preload the shim, followed by `faults` ("FAULT_...=N").
/// A sanitized client accepts a library preloaded before its runtime only
/// when told not to check the order.
inline std::vector<std::string> with_faults(std::vector<std::string> faults) {
    std::vector<std::string> entries = {
        std::string("LD_PRELOAD=") + FAULT_SHIM_PATH,
        "ASAN_OPTIONS=verify_asan_link_order=0:allocator_may_return_null=1"};
    entries.insert(entries.end(), faults.begin(), faults.end());
    return entries;
}
