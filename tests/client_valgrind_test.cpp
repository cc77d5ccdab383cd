// The client under valgrind's memcheck on the paths its runs take (a
// fetch, a series with its figures, the cache facts, a check with its
// metrics file, a load run on two threads, a refused connection, a usage
// error): each ends as it does without valgrind, with no invalid read or
// write, no use of an undefined value and no memory lost for good.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ports.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"

namespace {

constexpr const char *valgrind = "/usr/bin/valgrind";

// Status 99 is memcheck's finding; its messages start with "==PID==".
const std::vector<std::string> memcheck = {valgrind,
                                           "-q",
                                           "--error-exitcode=99",
                                           "--leak-check=full",
                                           "--show-leak-kinds=definite",
                                           "--errors-for-leak-kinds=definite"};

struct memcheck_case {
    std::string name;
    std::vector<std::string> options;
    bool same_output;  // standard output as without valgrind (no times in it)
};

TEST(client_valgrind_test, runs_are_clean_under_memcheck) {
#ifdef CLIENT_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime is in the client, and valgrind cannot run beside it";
#endif
    if (access(valgrind, X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
    // One cache closes each connection after its reply, as the classic
    // exchange reads it; the other keeps them, as load mode does.
    cache_script script;
    script.concurrent = true;
    script.reply =
        "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nCache-Control: max-age=60\r\nAge: 5\r\n"
        "Content-Length: 2\r\n\r\nok";
    scripted_cache cache(script);
    script.requests_per_connection = 1'000'000;
    scripted_cache keeping(script);
    const std::string port = std::to_string(cache.port());
    const std::string kept_port = std::to_string(keeping.port());
    const std::string url = "http://origin.test/obj";
    const temp_dir folder;
    const std::string metrics = folder.path() + "/cache.prom";
    const std::vector<memcheck_case> cases = {
        {"a fetch", {"-h", "127.0.0.1", "-p", port, url}, true},
        {"a series with its figures",
         {"-h", "127.0.0.1", "-p", port, "-g", "3", "-I", "0.01", "-D", "-G", "-J", url},
         false},
        {"the cache facts", {"-h", "127.0.0.1", "-p", port, "-E", "-s", url}, true},
        {"a check and its metrics",
         {"-h", "127.0.0.1", "-p", port, "--nagios", "--metrics", metrics, url},
         false},
        {"a load run on two threads",
         {"-h", "127.0.0.1", "-p", kept_port, "--rate", "400", "--requests", "80", "--threads", "2",
          "--connections", "4", "--objects", "10", "--zipf", "1", "-J", "-G",
          "http://origin.test/{n}"},
         false},
        {"a refused connection", {"-h", "127.0.0.1", "-p", std::to_string(free_port()), url}, true},
        {"a usage error", {"-p", "70000", url}, true},
    };
    for (const memcheck_case &c : cases) {
        const client_result plain = run_client(c.options);
        const client_result checked =
            run_client(c.options, {.timeout_s = 180, .wrapper = memcheck});
        EXPECT_NE(checked.status, 99) << c.name << ": " << checked.err;
        EXPECT_EQ(checked.err.find("=="), std::string::npos) << c.name << ": " << checked.err;
        EXPECT_EQ(checked.status, plain.status) << c.name << ": " << checked.err;
        if (c.same_output) {
            EXPECT_EQ(checked.out, plain.out) << c.name;
        }
    }
}

}  // namespace
