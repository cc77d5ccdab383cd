#include "signal_ending.h"

#include <csignal>

void end_by_signal(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    // Raised while blocked the signal would wait for the unblocking; with
    // it unblocked first, raise delivers it before returning.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
}
