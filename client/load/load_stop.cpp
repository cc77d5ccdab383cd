#include "load_stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

volatile std::sig_atomic_t load_stop_requested = 0;
volatile std::sig_atomic_t load_stop_fd = -1;

namespace {

constexpr std::array<int, 2> stop_signals = {SIGINT, SIGTERM};
std::array<struct sigaction, 2> before{};
std::array<bool, 2> installed{};

void on_stop(int) {
    const int saved = errno;
    load_stop_requested = 1;
    const std::uint64_t one = 1;
    // Nothing can be done here about a failed write; the flag still ends the run.
    if (load_stop_fd >= 0 && write(load_stop_fd, &one, sizeof one) < 0) {
    }
    errno = saved;
}

}  // namespace

bool install_load_stop() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    load_stop_fd = fd;
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        if (sigaction(stop_signals[i], nullptr, &before[i]) != 0) return false;
        // An ignored signal stays ignored, as ping mode leaves it.
        if ((before[i].sa_flags & SA_SIGINFO) == 0 && before[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_stop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(stop_signals[i], &action, nullptr) != 0) return false;
        installed[i] = true;
    }
    return true;
}

void remove_load_stop() {
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        if (installed[i]) sigaction(stop_signals[i], &before[i], nullptr);
        installed[i] = false;
    }
    if (load_stop_fd >= 0) close(load_stop_fd);
    load_stop_fd = -1;
}
