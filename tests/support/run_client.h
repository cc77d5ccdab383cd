// Runs the built client as a process and captures what it prints.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct client_result {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, or 0
    std::string out;  // standard output, when captured
    std::string err;  // standard error
};

struct client_setup {
    std::string binary = {};  // empty: the client under test
    int stdout_fd = -1;       // standard output goes here instead of being captured
    bool close_stdout = false;
    bool close_stdin = false;
    bool close_stderr = false;
    bool ignore_interrupt = false;  // start with SIGINT ignored
    int timeout_s = 60;             // a client still running then is killed
    int stdin_fd = -1;              // standard input comes from here instead of /dev/null
    int stderr_fd = -1;  // standard error goes here, not captured (keep stdout captured: the
                         // timeout is enforced while a captured stream is open)
    std::vector<std::string> environment = {};  // NAME=VALUE entries set for the client
    std::vector<int> blocked_signals = {};      // the client starts with these blocked
    std::vector<int> ignored_signals = {};      // and with these ignored
    // A program (its path first) and its arguments that run the client,
    // given after them: valgrind, say. Empty: the client runs itself.
    std::vector<std::string> wrapper = {};
};

struct client_process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int timeout_s = 60;
};

/// The path of the client under test.
std::string client_path();

/// Starts the client with `arguments` (the program name "client" is added).
client_process start_client(const std::vector<std::string> &arguments,
                            const client_setup &setup = {});

/// Waits for a started client and collects what it printed.
client_result finish_client(client_process &process);

/// Whether the started client `pid` has ended; it is left to be waited for.
bool has_exited(pid_t pid);

/// Starts the client and waits for it.
client_result run_client(const std::vector<std::string> &arguments, const client_setup &setup = {});

/// Reads from `fd` until `wanted` bytes arrived or `timeout_ms` passed.
std::string read_some(int fd, std::size_t wanted, int timeout_ms);

/// Reads from `fd` into `seen` until it holds `needle`, the stream ends or
/// `timeout_ms` passed; whether it holds the needle.
bool read_through(int fd, std::string &seen, const std::string &needle, int timeout_ms = 20000);

/// Whether process `pid` sleeps in a system call (state S in /proc/PID/stat).
bool in_sleep(pid_t pid);

/// The usage text as the client prints it for the program name "client".
std::string usage_text();
