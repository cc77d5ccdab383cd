/*
 * Takes the given signals out of the blocked set; others stay as inherited.
 */
#include "signal_mask.h"

#include <csignal>

bool unblock_signals(std::span<const int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : signals) sigaddset(&set, number);
    return sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0;
}
