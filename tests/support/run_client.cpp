#include "run_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

std::string client_path() { return CLIENT_PATH; }

client_process start_client(const std::vector<std::string> &arguments, const client_setup &setup) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if ((setup.stdout_fd < 0 && !setup.close_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (setup.stderr_fd < 0 && pipe2(err_pipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe");
    }
    const std::string binary = setup.binary.empty() ? client_path() : setup.binary;
    std::vector<std::string> argv_text = setup.wrapper;
    argv_text.emplace_back(setup.wrapper.empty() ? "client" : binary);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    const std::string program = setup.wrapper.empty() ? binary : setup.wrapper.front();
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is built before the fork: the child only calls what is
    // safe after forking a threaded process.
    std::vector<std::string> environment_text = setup.environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const std::string &added : setup.environment)
            replaced = replaced ||
                       added.substr(0, added.find('=') + 1) == text.substr(0, text.find('=') + 1);
        if (!replaced) environment_text.emplace_back(text);
    }
    std::vector<char *> envp;
    for (std::string &e : environment_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    sigset_t mask;
    sigemptyset(&mask);
    for (const int blocked : setup.blocked_signals) sigaddset(&mask, blocked);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        signal(SIGINT, setup.ignore_interrupt ? SIG_IGN : SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        for (const int ignored : setup.ignored_signals) signal(ignored, SIG_IGN);
        if (setup.close_stdout) {
            close(STDOUT_FILENO);
        } else {
            dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out_pipe[1], STDOUT_FILENO);
        }
        if (setup.close_stderr) {
            close(STDERR_FILENO);
        } else {
            dup2(setup.stderr_fd >= 0 ? setup.stderr_fd : err_pipe[1], STDERR_FILENO);
        }
        if (setup.close_stdin) {
            close(STDIN_FILENO);
        } else if (setup.stdin_fd >= 0) {
            dup2(setup.stdin_fd, STDIN_FILENO);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    return {pid, out_pipe[0], err_pipe[0], setup.timeout_s};
}

client_result finish_client(client_process &process) {
    client_result result;
    // The limit counts from this call, not from the start of the client.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(process.timeout_s);
    bool killed = false;
    for (const int fd : {process.out_fd, process.err_fd})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Both pipes are drained side by side; reading one to its end first could leave the client
    // blocked on the other once that is full.
    while (process.out_fd >= 0 || process.err_fd >= 0) {
        pollfd fds[2] = {{process.out_fd, POLLIN, 0}, {process.err_fd, POLLIN, 0}};
        // poll ignores negative descriptors, so a finished stream needs no special case. The 100
        // ms limit lets the deadline be checked while the client is silent.
        poll(fds, 2, 100);
        for (int i = 0; i < 2; ++i) {
            int &fd = i == 0 ? process.out_fd : process.err_fd;
            if (fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t count = read(fd, buffer, sizeof buffer);
            // A pipe the client splices into can poll readable with nothing
            // to read yet: the read end is non-blocking, so that is no end.
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (count <= 0) {
                close(fd);
                // fd refers to the field in the caller's client_process, so this both ends the
                // loop once the two are -1 and keeps a closed descriptor from being used again.
                fd = -1;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(count));
            }
        }
        // The loop goes on after the kill, so output already in the pipes is still collected.
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(process.pid, SIGKILL);
            killed = true;
        }
    }
    int status = 0;
    waitpid(process.pid, &status, 0);
    // Just one of the two applies and the other field keeps its default: a client killed at the
    // deadline gives status -1 and signal 9.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool has_exited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended process for finish_client to reap. With WNOHANG, waitid also
    // returns 0 when the process still runs; the zeroed si_pid then tells the two apart.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

client_result run_client(const std::vector<std::string> &arguments, const client_setup &setup) {
    client_process process = start_client(arguments, setup);
    return finish_client(process);
}

std::string read_some(int fd, std::size_t wanted, int timeout_ms) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The result can be shorter than wanted, after the deadline, the end or an error, and also
    // longer, since a read takes whatever is there up to the buffer's size.
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

bool read_through(int fd, std::string &seen, const std::string &needle, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The search covers all of seen, so a needle split between two reads is found, and one left
    // from an earlier call is found without reading. Bytes after the needle stay in seen.
    while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    return seen.find(needle) != std::string::npos;
}

bool in_sleep(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain ") ", so the last one counts:
    // "12 (a) b) S 1" gives S. A process that is gone leaves the text empty, and the answer is
    // false.
    const std::size_t name_end = text.rfind(") ");
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

std::string usage_text() {
    return "Usage: client [-arsv] [-i IMS] [-h remote host] [-l local host] [-p port] [-m method] "
           "[-t count] [-I ping-interval] [-H 'strings'] [-T timeout] url\n"
           "Options:\n"
           "    -P file      PUT request.\n"
           "    -a           Do NOT include Accept: header.\n"
           "    -r           Force cache to reload URL.\n"
           "    -s           Silent.  Do not print data to stdout.\n"
           "    -v           Verbose. Print outgoing message to stderr.\n"
           "    -i IMS       If-Modified-Since time (in Epoch seconds).\n"
           "    -h host      Retrieve URL from cache on hostname.  Default is localhost.\n"
           "    -l host      Specify a local IP address to bind to.  Default is none.\n"
           "    -p port      Port number of cache.  Default is 3128.\n"
           "    -m method    Request method, default is GET.\n"
           "    -t count     Trace count cache-hops\n"
           "    -g count     Ping mode, \"count\" iterations (0 to loop until interrupted).\n"
           "    -I interval  Ping interval in seconds (default 1 second).\n"
           "    -H 'string'  Extra headers to send. Use '\\n' for new lines.\n"
           "    -T timeout   Timeout value (seconds) for read/write operations.\n"
           // Lines of the options added since, appended after the original ones.
           "    -4           Use only IPv4 addresses of the cache.\n"
           "    -6           Use only IPv6 addresses of the cache.\n"
           "    -D           Ping mode: phase times, HTTP status and cache hit or miss.\n"
           "    -J           Ping mode: one JSON object per exchange on stdout, then a summary.\n"
           "    -c           Ping mode: report a failed exchange and go on.\n"
           "    -k           Keep-alive: the reply ends at its framing, not at the close.\n"
           "    -G           Ping mode: a histogram of the round-trip times after the summary.\n"
           "    -E           Explain: the reply's age, freshness and cache layer on stderr.\n"
           "    -O           Only if cached: the cache answers from its storage or with 504.\n"
           "    -Z           Purge the URL at each cache, then check that it is gone.\n"

           "    -C           Tunnel through the cache (CONNECT); TLS with the origin for "
           "https://.\n"
           "    -Q           Ping mode: keep one connection (and its tunnel and TLS) open.\n"
           "    --cacert FILE  Trust the PEM certificates in FILE, not the system's.\n"
           "    --insecure   Do not verify the origin's certificate or name.\n"
           "    --color WHEN  Colour failures, misses and HTTP errors: auto, always, never.\n"
           "    --fail       An HTTP status of 400 or more fails the exchange.\n"
           "    --expect-status LIST  Any status but these (200,304 or 200-299) fails it.\n"
           "    --max-time S  A deadline for the whole run, in seconds.\n"
           "    --nagios     A check for Nagios or Icinga: one status line, exit 0 to 3.\n"
           "    --warning RANGE  --nagios: WARNING when the time (ms) is outside RANGE.\n"
           "    --critical RANGE  --nagios: CRITICAL when the time (ms) is outside RANGE.\n"
           "    --stat NAME  --nagios: the series' time checked: p50, p90, p99, avg or max.\n"
           "    --warning-loss RANGE  --nagios: WARNING when the failed percent is outside.\n"
           "    --critical-loss RANGE  --nagios: CRITICAL when the failed percent is outside.\n"
           "    --min-hits W[,C]  --nagios: WARNING (CRITICAL) below W (C) percent of hits.\n"
           "    --expect-cache VERDICT  --nagios: CRITICAL for another verdict (hit, miss...).\n"
           "    --expect-layer NAME  --nagios: CRITICAL when another layer answered.\n"
           "    --max-age S  --nagios: WARNING when the reply's age is above S seconds.\n"
           "    --min-ttl S  --nagios: WARNING when the reply's ttl is below S seconds.\n"
           "    --certificate-days W[,C]  --nagios with -C: the origin's certificate days left.\n"
           "    --metrics FILE  Prometheus metrics written to FILE at the end (and while -g "
           "runs).\n"
           "    --metrics-every S  Ping mode: write the metrics every S seconds (default 15).\n"
           "    --rate R     Load mode: R requests a second on a fixed schedule (0: closed loop).\n"
           "    --duration S Load mode: requests due for S seconds (default 10).\n"
           "    --requests N Load mode: N requests in all.\n"
           "    --connections N  Load mode: at most N kept connections (default 16).\n"
           "    --threads T  Load mode: up to T threads (default: the CPUs, at most 8).\n"
           "    --objects K  Load mode: {n} in the URL is an object from 1 to K.\n"
           "    --zipf S     Load mode: objects drawn by popularity exponent S (0: uniform).\n"
           "    --urls FILE  Load mode: the URLs, one a line, drawn as --objects are.\n"
           "    --seed N     Load mode: the seed of the draws, for a run that repeats.\n"
           "    --proxy-user USER:PASSWORD  Credentials for the cache (Proxy-Authorization).\n"
           "    --proxy-password-file FILE  The --proxy-user password: FILE's first line.\n"
           "    --http1.1    HTTP/1.1: a Host line, replies by their framing, pipes chunked.\n"
           "    --progress   Show a progress meter on a long reply, wherever stderr goes.\n"
           "    --no-progress  Show no progress meter, even on a terminal.\n"
           "    --send-stamps  Load mode: service times from the kernel's stamp of each send.\n"
           // The long name of each option with a letter, after the classic lines.
           "Long names (--NAME VALUE or --NAME=VALUE):\n"
           "    --upload FILE           -P\n"
           "    --no-accept             -a\n"
           "    --reload                -r\n"
           "    --silent                -s\n"
           "    --verbose               -v\n"
           "    --if-modified-since T   -i\n"
           "    --host LIST             -h\n"
           "    --local HOST            -l\n"
           "    --port N                -p\n"
           "    --method M              -m\n"
           "    --trace-hops N          -t\n"
           "    --ping COUNT            -g\n"
           "    --interval S            -I\n"
           "    --header TEXT           -H\n"
           "    --timeout S             -T\n"
           "    --ipv4                  -4\n"
           "    --ipv6                  -6\n"
           "    --details               -D\n"
           "    --json                  -J\n"
           "    --continue              -c\n"
           "    --keep-alive            -k\n"
           "    --histogram             -G\n"
           "    --explain               -E\n"
           "    --only-if-cached        -O\n"
           "    --purge                 -Z\n"
           "    --tunnel                -C\n"
           "    --keep-connection       -Q\n";
}
