#include "load_run.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <new>

#include "alloc.h"
#include "load_loop.h"
#include "load_stop.h"

namespace {

// The threads wait for each other twice: once every connection is open,
// and once the start has been set; the first waits for the others' end.
struct start_gate {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    int opened = 0;  // workers whose connections are open
    int ended = 0;   // workers on threads of their own that are done
    bool go = false;
    bool abandon = false;  // a thread could not be made: nothing runs
    std::int64_t start_ns = 0;
    std::int64_t start_wall_ns = 0;  // the same moment by the wall clock
};

struct run_state {
    const load_settings *settings = nullptr;
    load_worker *workers = nullptr;
    int threads = 1;
    start_gate gate;
    load_progress progress;
};

// Worker `index` opens its connections, waits for the start, and runs.
void run_worker(run_state &run, int index) {
    load_worker &w = run.workers[index];
    worker_open(w);
    pthread_mutex_lock(&run.gate.mutex);
    ++run.gate.opened;
    pthread_cond_broadcast(&run.gate.changed);
    while (!run.gate.go) pthread_cond_wait(&run.gate.changed, &run.gate.mutex);
    const bool abandon = run.gate.abandon;
    const std::int64_t start = run.gate.start_ns;
    pthread_mutex_unlock(&run.gate.mutex);
    if (!abandon) worker_run(w, start);
    pthread_mutex_lock(&run.gate.mutex);
    ++run.gate.ended;
    pthread_cond_broadcast(&run.gate.changed);
    pthread_mutex_unlock(&run.gate.mutex);
}

struct thread_start {
    run_state *run;
    int index;
};

void *worker_thread(void *argument) {
    const thread_start *start = static_cast<thread_start *>(argument);
    run_worker(*start->run, start->index);
    return nullptr;
}

// The figures so far of every worker, for the status once a second.
void on_tick(void *context, std::int64_t now_ns) {
    run_state &run = *static_cast<run_state *>(context);
    tally_clear(run.progress.tally);
    for (int i = 0; i < run.threads; ++i) tally_merge(run.progress.tally, run.workers[i].tally);
    run.progress.elapsed_ns = now_ns - run.gate.start_ns;
    run.settings->each_second(run.settings->context, run.progress);
}

// Opens worker 0's connections here, waits for the others', and starts them all.
void start_all(run_state &run) {
    worker_open(run.workers[0]);
    pthread_mutex_lock(&run.gate.mutex);
    ++run.gate.opened;
    while (run.gate.opened < run.threads) pthread_cond_wait(&run.gate.changed, &run.gate.mutex);
    run.gate.start_ns = load_clock_ns();
    run.gate.start_wall_ns = load_wall_clock_ns();
    run.gate.go = true;
    pthread_cond_broadcast(&run.gate.changed);
    pthread_mutex_unlock(&run.gate.mutex);
}

// Once worker 0 is done, this thread goes on with its ticks until the
// `others` are too, so that a share that ends early does not end the
// figures of each second with it. (The ticks stay on this one thread, the
// only one that reads every tally while they change.)
void tick_while_others_run(run_state &run, int others) {
    load_worker &first = run.workers[0];
    if (first.tick == nullptr || first.stopped) return;
    std::int64_t next = first.next_tick_ns;
    pthread_mutex_lock(&run.gate.mutex);
    while (run.gate.ended < others && !load_stop_requested) {
        const timespec at{static_cast<time_t>(next / 1'000'000'000),
                          static_cast<long>(next % 1'000'000'000)};
        pthread_cond_clockwait(&run.gate.changed, &run.gate.mutex, CLOCK_MONOTONIC, &at);
        const std::int64_t now = load_clock_ns();
        if (run.gate.ended >= others || now < next) continue;
        pthread_mutex_unlock(&run.gate.mutex);
        first.tick(first.tick_context, now);
        while (next <= now) next += load_tick_ns;
        pthread_mutex_lock(&run.gate.mutex);
    }
    pthread_mutex_unlock(&run.gate.mutex);
}

void abandon_all(run_state &run) {
    pthread_mutex_lock(&run.gate.mutex);
    run.gate.abandon = true;
    run.gate.go = true;
    pthread_cond_broadcast(&run.gate.changed);
    pthread_mutex_unlock(&run.gate.mutex);
}

// TLS writes to a peer that has gone raise the broken-pipe signal (the
// library writes without MSG_NOSIGNAL): with sessions, it is held back in
// every thread from before they start until the sessions are freed, so
// such a write fails with EPIPE as a plain one does.
struct pipe_hold {
    sigset_t signal{};
    sigset_t before{};
    bool on = false;
};

void hold_pipe_signal(pipe_hold &hold, bool sessions) {
    hold.on = sessions;
    if (!sessions) return;
    sigemptyset(&hold.signal);
    sigaddset(&hold.signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &hold.signal, &hold.before);
}

// Takes back a broken-pipe signal this thread's writes raised while it was
// held, then lets it through again as before.
void release_pipe_signal(const pipe_hold &hold) {
    if (!hold.on) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
        sigismember(&hold.before, SIGPIPE) == 0) {
        const timespec now{0, 0};
        sigtimedwait(&hold.signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &hold.before, nullptr);
}

// Starts the other workers' threads, then opens, starts and runs worker 0
// on this one, and waits for the others to end.
load_start start_and_run(run_state &run, load_result &result) {
    std::array<pthread_t, max_load_threads> ids{};
    std::array<thread_start, max_load_threads> starts{};
    // The stop signals come to this thread; the others wake by the stop
    // descriptor, so their waits are not cut into by the signal itself.
    sigset_t stop_signals;
    sigset_t before;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
    int created = 1;
    int error = 0;
    for (; created < run.threads; ++created) {
        const auto i = static_cast<std::size_t>(created);
        starts[i] = {&run, created};
        error = pthread_create(&ids[i], nullptr, worker_thread, &starts[i]);
        if (error != 0) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error != 0)
        abandon_all(run);
    else {
        start_all(run);
        worker_run(run.workers[0], run.gate.start_ns);
        tick_while_others_run(run, created - 1);
    }
    for (int i = 1; i < created; ++i) pthread_join(ids[static_cast<std::size_t>(i)], nullptr);
    if (error != 0) {
        errno = error;
        return load_start::no_thread;
    }
    result.elapsed_ns = load_clock_ns() - run.gate.start_ns;
    result.start_wall_ns = run.gate.start_wall_ns;
    return load_start::ran;
}

}  // namespace

int load_threads_for(load_rate rate, int connections, int threads_at_most) {
    int threads = threads_at_most < 1 ? 1 : threads_at_most;
    if (threads > max_load_threads) threads = max_load_threads;
    if (rate.milli_per_s > 0) {
        const std::int64_t per_thread = rate_per_thread * 1000;
        const std::int64_t needed = (rate.milli_per_s + per_thread - 1) / per_thread;
        if (needed < threads) threads = static_cast<int>(needed);
    }
    if (connections < threads) threads = connections < 1 ? 1 : connections;
    return threads;
}

load_start run_load_engine(const load_settings &settings, load_result &result) {
    run_state run;
    run.settings = &settings;
    run.threads = settings.threads;
    result.threads = settings.threads;
    result.planned = planned_requests(settings.rate, settings.requests, settings.duration_ns);
    run.workers = static_cast<load_worker *>(xcalloc(run.threads, sizeof(load_worker)));
    load_start outcome = load_start::ran;
    int made = 0;
    for (; made < run.threads; ++made) {
        load_worker &w = *new (run.workers + made) load_worker;
        const int connections =
            static_cast<int>(thread_share(settings.connections, made, run.threads));
        if (!worker_make(w, settings, made, run.threads, connections)) {
            outcome = load_start::no_loop;
            break;
        }
        w.share = thread_share(result.planned, made, run.threads);
    }
    pipe_hold hold;
    hold_pipe_signal(hold, settings.tunnel.tls != nullptr);
    if (outcome == load_start::ran) {
        if (settings.each_second != nullptr) {
            tally_make(run.progress.tally);
            run.workers[0].tick = on_tick;
            run.workers[0].tick_context = &run;
        }
        outcome = start_and_run(run, result);
    }
    tally_make(result.tally);
    for (int i = 0; i < made; ++i) {
        tally_merge(result.tally, run.workers[i].tally);
        result.stopped = result.stopped || run.workers[i].stopped;
        result.in_flight += run.workers[i].in_flight;
        worker_release(run.workers[i]);
    }
    release_pipe_signal(hold);
    result.span_ns = result.elapsed_ns;
    if (settings.rate.milli_per_s > 0 && !result.stopped && result.planned >= 0) {
        const std::int64_t asked = due_offset_ns(settings.rate, result.planned);
        const std::int64_t sent = result.tally.counts.last_sent_ns;
        result.span_ns = asked > sent ? asked : sent;
    }
    if (settings.each_second != nullptr) tally_release(run.progress.tally);
    release_block(run.workers);
    return outcome;
}
