// The messages and exit statuses of the problems that stop a run outside its
// exchanges, as each has always read: the bytes scripts match on.
#include "setup_problem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "spool_limit.h"
#include "temp_path.h"

namespace {

// What tell_setup_failure writes to standard error, and the status it gives.
struct told {
    std::string text;
    int status;
};

told tell(const setup_failure &failure) {
    temp_file file;
    const int saved = dup(STDERR_FILENO);
    const int fd = open(file.path().c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, STDERR_FILENO);
    close(fd);
    const int status = tell_setup_failure(failure);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return {file_content(file.path()), status};
}

setup_failure with_detail(setup_problem kind, const char *names, std::string_view words) {
    setup_failure failure{.kind = kind, .names = names};
    failure.detail.assign(words);
    return failure;
}

TEST(setup_problem_test, each_problem_tells_its_message_and_status) {
    const std::string einval = std::strerror(EINVAL);
    const std::string enoent = std::strerror(ENOENT);
    struct row {
        setup_failure failure;
        std::string text;
        int status;
    };
    const std::vector<row> rows = {
        {{.kind = setup_problem::url_too_long},
         "client: ERROR: URL too long (more than 5119 characters).\n",
         1},
        {{.kind = setup_problem::headers_too_long},
         "client: ERROR: -H text too long (5120 characters or more).\n",
         1},
        {{.kind = setup_problem::head_too_long},
         "client: ERROR: request head too long (more than 5119 characters).\n",
         1},
        {{.kind = setup_problem::standard_descriptors, .error = EINVAL},
         "client: ERROR: cannot keep the standard descriptors: " + einval + "\n",
         1},
        {{.kind = setup_problem::output_write, .error = ENOSPC},
         "client: ERROR: write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n",
         1},
        {{.kind = setup_problem::pipe_signal}, "Cannot set PIPE signal.\n", 255},
        {{.kind = setup_problem::upload_unopened, .error = ENOENT, .names = "./client"},
         "./client: can't open file ((2) " + enoent + ")\n",
         255},
        {{.kind = setup_problem::upload_unopened, .error = 4000, .names = "client"},
         "client: can't open file ((4000) Unknown)\n",
         255},
        {{.kind = setup_problem::upload_too_large, .names = "/dev/zero"},
         "client: ERROR: upload file /dev/zero is larger than " +
             std::to_string(upload_spool_limit) + " bytes.\n",
         255},
        {{.kind = setup_problem::upload_spool, .error = ENOENT, .names = "/dev/stdin"},
         "client: ERROR: cannot spool upload file /dev/stdin: " + enoent + "\n",
         255},
        {{.kind = setup_problem::tunnel_url, .names = "ftp://e/"},
         "client: ERROR: -C needs an http:// or https:// URL with a host, not ftp://e/\n",
         1},
        {{.kind = setup_problem::purge_through_tunnel},
         "client: ERROR: -Z purges at the caches, not through a tunnel (-C)\n",
         1},
        {with_detail(setup_problem::ca_file, "/etc/ca.pem", "no such file"),
         "client: ERROR: cannot read CA file /etc/ca.pem: no such file\n", 1},
        {with_detail(setup_problem::tls_setup, "", "no library"),
         "client: ERROR: cannot set up TLS: no library\n", 1},
        {{.kind = setup_problem::signals_blocked, .error = EINVAL},
         "client: ERROR: cannot unblock the signals it needs: " + einval + "\n",
         1},
        {{.kind = setup_problem::interrupt_unhandled, .error = EINVAL},
         "client: ERROR: cannot handle the interrupt signal: " + einval + "\n",
         1},
        {{.kind = setup_problem::time_limit_unset, .error = EINVAL},
         "client: ERROR: cannot set the time limit: " + einval + "\n",
         1},
        {{.kind = setup_problem::metrics_file, .error = EINVAL, .names = "/run/m.prom"},
         "client: ERROR: cannot write metrics to /run/m.prom: " + einval + "\n",
         1},
        {{.kind = setup_problem::load_thread, .error = EINVAL},
         "client: ERROR: cannot start a thread: " + einval + "\n",
         1},
        {{.kind = setup_problem::load_event_loop, .error = EINVAL},
         "client: ERROR: cannot make an event loop: " + einval + "\n",
         1},
        {{.kind = setup_problem::password_file, .error = ENOENT, .names = "/etc/pw"},
         "client: ERROR: cannot read password file /etc/pw: " + enoent + "\n",
         1},
        {{.kind = setup_problem::none}, "", 0},
    };
    std::vector<bool> seen(setup_rows.size());
    for (const row &r : rows) {
        const told t = tell(r.failure);
        const auto kind = static_cast<std::size_t>(r.failure.kind);
        EXPECT_EQ(t.text, r.text) << kind;
        EXPECT_EQ(t.status, r.status) << kind;
        seen[kind] = true;
    }
    // The usage text is its own test's (client_errors_test); every other
    // kind has its row here.
    seen[static_cast<std::size_t>(setup_problem::usage)] = true;
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "no row for kind " << i;
}

// A message that names a long text keeps what one report line has always
// held: its first 16383 bytes.
TEST(setup_problem_test, a_message_with_a_long_name_keeps_its_first_16383_bytes) {
    const std::string path(20000, 'p');
    const told t = tell({.kind = setup_problem::upload_too_large, .names = path});
    const std::string whole = "client: ERROR: upload file " + path + " is larger than " +
                              std::to_string(upload_spool_limit) + " bytes.\n";
    EXPECT_EQ(t.text, whole.substr(0, 16383));
    EXPECT_EQ(t.status, 255);
}

}  // namespace
