// End to end through a real caching proxy (Apache Traffic Server) in front of
// a real origin (nginx), both on loopback, started from a private directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "json_lines.h"
#include "ping_output.h"
#include "ports.h"
#include "random_bytes.h"
#include "run_client.h"
#include "temp_path.h"
#include "wait.h"

namespace {

std::optional<temp_dir> suite_directory;  // the servers' files, gone with the suite
std::string directory;
std::string proxy_port;
std::string origin;  // http://127.0.0.1:PORT
// A chain in front of the same origin: an edge cache whose parent is a second
// cache; PURGE is allowed at the edge only. Its URLs name the origin
// localhost, or the edge would skip the parent.
std::string edge_port;
std::string parent_port;
std::string chain_origin;  // http://localhost:PORT
int run_id = 0;
std::string missing_server;  // a server program that is not installed, if any

// SOURCE_DIR is a macro that the build has to define as a string.
std::string script() { return std::string(SOURCE_DIR) + "/scripts/real-cache.sh"; }

// Runs a subcommand of the script on the suite's directory ("stop-cache", ...).
int cache_control(const std::string &subcommand) {
    // The value is the raw status from std::system, not an exit code, so callers compare it with
    // zero only.
    return std::system(("bash " + script() + " " + subcommand + " " + directory).c_str());
}

// Whether the script finds `program` on the path.
bool installed(const std::string &program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

class real_cache_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char *program : {"traffic_server", "nginx"})
            if (missing_server.empty() && !installed(program)) missing_server = program;
        if (!missing_server.empty()) return;
        suite_directory.emplace();
        directory = suite_directory->path();
        proxy_port = std::to_string(free_port());
        const std::string origin_port = std::to_string(free_port());
        origin = "http://127.0.0.1:" + origin_port;
        run_id = static_cast<int>(std::random_device{}() % 1000000);
        const std::string command =
            "bash " + script() + " start " + directory + " " + proxy_port + " " + origin_port;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        edge_port = std::to_string(free_port());
        parent_port = std::to_string(free_port());
        chain_origin = "http://localhost:" + origin_port;
        const std::string chain =
            "bash " + script() + " start-chain " + directory + " " + edge_port + " " + parent_port;
        ASSERT_EQ(std::system(chain.c_str()), 0) << chain;
    }
    static void TearDownTestSuite() {
        if (suite_directory) std::system(("bash " + script() + " stop " + directory).c_str());
        suite_directory.reset();
    }
    // (Servers that are installed yet fail to start fail the suite's set-up,
    // and GoogleTest then runs none of its tests.)
    void SetUp() override {
        if (!missing_server.empty())
            GTEST_SKIP() << missing_server << " is not installed (scripts/install-deps.sh)";
    }
};

// The distinct URL of a test's object, so no test sees another's cache entry.
std::string object_url(const std::string &name) {
    // For the name "hit" and a run_id of 4711 this ends in /static.txt?hit-4711. The file is the
    // same for each name; the query makes the cache key differ.
    return origin + "/static.txt?" + name + "-" + std::to_string(run_id);
}

client_result fetch(std::vector<std::string> options, const std::string &url) {
    // The proxy's port and the URL go after the caller's options, with the URL last. A test that
    // must reach another port calls run_client itself.
    options.insert(options.end(), {"-p", proxy_port, url});
    return run_client(options, {.timeout_s = 20});
}

// If there is no line end, find gives npos and the whole reply is returned, which then shows up in
// the failed comparison.
std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

std::string header(const std::string &reply, const std::string &name) {
    // The name goes into the pattern unescaped, so it must not hold characters special to a regex.
    // Letter case is ignored, and the first of several headers with the same name wins.
    const std::regex pattern("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    std::smatch m;
    // Adding 2 keeps the line end of the last header, which the pattern needs to match it. Without
    // a blank line, npos + 2 wraps round to 1, so one character is searched and the result is
    // empty. An absent header and an empty one look the same to the caller.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    return std::regex_search(head, m, pattern) ? m[1].str() : "";
}

std::string body(const std::string &reply) {
    // The result is empty both for a reply without a body and for one whose head never ended, so
    // tests check the status line as well.
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// `err` is `count` plain report lines, numbered in order, then their summary.
void expect_plain_ping(const std::string &err, long count) {
    const ping_output out = parse_ping_output(err);
    std::vector<ping_line> kinds(static_cast<std::size_t>(count), ping_line::report);
    kinds.push_back(ping_line::summary);
    EXPECT_EQ(out.kinds, kinds) << err;
    for (std::size_t i = 0; i < out.reports.size(); ++i) {
        EXPECT_EQ(out.reports[i].seq, static_cast<long>(i + 1)) << err;
        EXPECT_FALSE(out.reports[i].details) << err;
    }
    EXPECT_EQ(out.count, count) << err;
}

// How often the origin served requests whose line contains `text`.
int origin_fetches(const std::string &text) {
    // The log is opened afresh on each call, so it includes requests made since the last one. A
    // log that cannot be opened counts as zero fetches, and a line counts once however often it
    // holds the text.
    std::ifstream log(directory + "/log/origin-access.log");
    std::string line;
    int count = 0;
    while (std::getline(log, line)) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Waits until the origin's log shows `count` requests with `text`: the
// origin writes a request's line once the reply is out, which may be after
// the client has the reply.
void wait_for_origin_fetches(const std::string &text, int count) {
    wait_until([&] { return origin_fetches(text) >= count; });
}

TEST_F(real_cache_test, repeated_get_is_a_miss_then_a_hit) {
    const std::string url = object_url("hit");
    const client_result first = fetch({}, url);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(status_line(first.out), "HTTP/1.0 200 OK");
    EXPECT_NE(header(first.out, "Via").find("[cMsSf"), std::string::npos)
        << header(first.out, "Via");
    EXPECT_EQ(body(first.out), "hello from the origin\n");
    const client_result second = fetch({}, url);
    EXPECT_EQ(status_line(second.out), "HTTP/1.0 200 OK");
    EXPECT_NE(header(second.out, "Via").find("[cH"), std::string::npos)
        << header(second.out, "Via");
    EXPECT_EQ(body(second.out), "hello from the origin\n");
    wait_for_origin_fetches("hit-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("hit-" + std::to_string(run_id)), 1);
}

TEST_F(real_cache_test, reload_fetches_from_the_origin_again) {
    const std::string url = object_url("reload");
    fetch({}, url);
    fetch({}, url);
    const std::string tag = "reload-" + std::to_string(run_id);
    wait_for_origin_fetches(tag, 1);
    EXPECT_EQ(origin_fetches(tag), 1);
    const client_result reloaded = fetch({"-r"}, url);
    EXPECT_EQ(status_line(reloaded.out), "HTTP/1.0 200 OK");
    wait_for_origin_fetches(tag, 2);
    EXPECT_EQ(origin_fetches(tag), 2);
}

TEST_F(real_cache_test, if_modified_since_the_last_modification_is_not_modified) {
    const std::string url = object_url("ims");
    const client_result plain = fetch({}, url);
    EXPECT_EQ(header(plain.out, "Last-Modified"), "Sat, 03 Feb 2001 04:05:06 GMT");
    // The time sent equals Last-Modified exactly, the boundary case: an object changed at that
    // very second still counts as not modified since.
    const client_result conditional = fetch({"-i", "981173106"}, url);  // that instant
    EXPECT_EQ(status_line(conditional.out), "HTTP/1.0 304 Not Modified");
    EXPECT_EQ(body(conditional.out), "");
}

TEST_F(real_cache_test, upload_arrives_at_the_origin_byte_exact) {
    for (std::size_t size : {std::size_t{1000}, std::size_t{700 * 1024 + 3}}) {
        const std::string content = random_bytes(size, static_cast<unsigned>(size));
        const temp_file file(content);
        const std::string name = "up-" + std::to_string(size) + "-" + std::to_string(run_id);
        const client_result r = fetch({"-m", "PUT", "-P", file.path()}, origin + "/upload/" + name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(status_line(r.out), "HTTP/1.0 201 Created") << r.out;
        EXPECT_TRUE(file_content(directory + "/www/upload/" + name) == content) << size;
    }
}

TEST_F(real_cache_test, a_chunked_upload_from_a_pipe_is_stored_and_read_back_byte_exact) {
    // Larger than a pipe holds and than the transfer buffer: many chunks.
    const std::string content = random_bytes(std::size_t{3} * 1024 * 1024 + 7, 17);
    const std::string url = origin + "/upload/chunked-" + std::to_string(run_id);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([fd = ends[1], &content] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (std::size_t done = 0; done < content.size();) {
            const ssize_t n = write(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    client_setup setup;
    setup.stdin_fd = ends[0];
    setup.timeout_s = 20;
    client_process p =
        start_client({"--http1.1", "-m", "PUT", "-P", "/dev/stdin", "-p", proxy_port, url}, setup);
    close(ends[0]);
    const client_result put = finish_client(p);
    writer.join();
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(status_line(put.out), "HTTP/1.1 201 Created") << put.out;
    EXPECT_TRUE(file_content(directory + "/www/upload/chunked-" + std::to_string(run_id)) ==
                content);
    // Read back through the cache in HTTP/1.1, by the reply's framing.
    const client_result got = fetch({"--http1.1"}, url);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(status_line(got.out), "HTTP/1.1 200 OK") << got.out.substr(0, 300);
    EXPECT_TRUE(body(got.out) == content) << body(got.out).size();
}

TEST_F(real_cache_test, trace_with_no_hops_left_is_answered_by_the_cache) {
    const std::string url = object_url("trace");
    const client_result r = fetch({"-t", "0"}, url);
    EXPECT_EQ(status_line(r.out), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(r.out, "Content-Type"), "message/http");
    // rfind with position 0 can match only at the start, so this asks whether the body begins with
    // the request line. The body of a TRACE reply is the request as it was received.
    EXPECT_EQ(body(r.out).rfind("TRACE " + url + " HTTP/1.0\r\n", 0), 0u) << r.out;
    EXPECT_NE(body(r.out).find("Max-Forwards: 0\r\n"), std::string::npos);
    // With Max-Forwards at 0 the proxy must answer by itself, so the request may not show up in
    // the origin's log.
    EXPECT_EQ(origin_fetches("trace-" + std::to_string(run_id)), 0);
}

TEST_F(real_cache_test, keep_alive_ends_right_after_the_framed_reply) {
    // The cache keeps the connection open for 30 seconds; the run ends long
    // before that or is killed at 20.
    for (const char *method : {"GET", "HEAD"}) {
        const std::string url = object_url(std::string("keep-") + method);
        // A reply to HEAD has no body even if its headers announce a length. A client that waited
        // for those bytes would hang until it was killed, which the signal check below would show.
        const client_result r = fetch({"-k", "-m", method}, url);
        EXPECT_EQ(r.signal, 0) << method;
        EXPECT_EQ(r.status, 0) << method;
        EXPECT_EQ(status_line(r.out), "HTTP/1.0 200 OK");
        EXPECT_EQ(body(r.out), std::string(method) == "GET" ? "hello from the origin\n" : "");
    }
}

TEST_F(real_cache_test, manager_shorthand_reaches_the_cache_rewritten) {
    const client_result r = fetch({"-v"}, "mgr:info");
    EXPECT_EQ(r.status, 0);
    // Compares the whole of stderr, so it also proves that -v prints nothing besides the rewritten
    // request.
    EXPECT_EQ(r.err,
              "headers: 'GET cache_object://localhost/info HTTP/1.0\r\nAccept: */*\r\n\r\n'\n");
    // Whatever the cache makes of it, its reply is printed.
    EXPECT_EQ(r.out.rfind("HTTP/1.0 ", 0), 0u) << r.out;
    // Shows that the reply came through the proxy and was not made up by something else listening
    // on the port.
    EXPECT_NE(header(r.out, "Via").find("traffic_server"), std::string::npos);
}

TEST_F(real_cache_test, bound_local_address_works) {
    // The proxy listens on loopback, so a loopback source address is one that can reach it.
    const client_result r = fetch({"-l", "127.0.0.1"}, object_url("bind"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_line(r.out), "HTTP/1.0 200 OK");
}

TEST_F(real_cache_test, ping_mode_reports_three_exchanges_and_a_summary) {
    const client_result r = fetch({"-g", "3"}, object_url("ping"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    expect_plain_ping(r.err, 3);
}

// The lines of `text`, each without its newline; a last line without one is left out.
std::vector<std::string> complete_lines(const std::string &text) {
    // For "a\n\nb" the result is "a" and an empty string, while "b" is held back. That matters
    // when the output of a running client is parsed: a line that has only half arrived waits for
    // the next call.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST_F(real_cache_test, fetch_over_ipv6_gives_the_same_reply_as_over_ipv4) {
    const std::string url = object_url("v6-fetch");
    for (const char *host : {"::1", "[::1]", "127.0.0.1"}) {
        const client_result r = fetch({"-h", host}, url);
        EXPECT_EQ(r.status, 0) << host << ": " << r.err;
        EXPECT_EQ(r.err, "") << host;
        EXPECT_EQ(status_line(r.out), "HTTP/1.0 200 OK") << host;
        EXPECT_EQ(body(r.out), "hello from the origin\n") << host;
    }
    // Only the first of them went to the origin: the others were hits.
    wait_for_origin_fetches("v6-fetch-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("v6-fetch-" + std::to_string(run_id)), 1);
}

TEST_F(real_cache_test, ping_over_ipv6_reports_two_exchanges_and_a_summary) {
    const client_result r = fetch({"-g", "2", "-I", "0.2", "-h", "[::1]"}, object_url("v6-ping"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    expect_plain_ping(r.err, 2);
}

TEST_F(real_cache_test, json_ping_sees_a_miss_then_a_hit) {
    const std::string url = object_url("json");
    const client_result r = fetch({"-g", "2", "-I", "0.2", "-J", "-h", "127.0.0.1"}, url);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<nlohmann::json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 3u) << r.out;
    const char *verdicts[] = {"miss", "hit"};
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json &exchange = objects[static_cast<std::size_t>(i)];
        EXPECT_EQ(exchange["type"], "exchange");
        EXPECT_EQ(exchange["seq"], i + 1);
        EXPECT_EQ(exchange["address"], "127.0.0.1:" + proxy_port);
        EXPECT_EQ(exchange["status"], 200);
        EXPECT_EQ(exchange["cache"], verdicts[i]) << exchange;
        EXPECT_TRUE(exchange["error"].is_null());
        EXPECT_GT(exchange["bytes"].get<int>(), 22);  // a head and the 22-byte body
    }
    const nlohmann::json &summary = objects[2];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["count"], 2);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["failed"], 0);
    wait_for_origin_fetches("json-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("json-" + std::to_string(run_id)), 1);
}

// A running client and its output so far, read from both pipes as it comes.
// A test that ends early still ends the client.
struct live_client {
    // A pid below zero marks a client that is already finished. A test that calls finish_client
    // itself must set it to -1 afterwards, or the destructor would send SIGKILL to a pid that may
    // no longer be its child.
    client_process process;
    std::string out = {};
    std::string err = {};
    ~live_client() {
        if (process.pid < 0) return;
        kill(process.pid, SIGKILL);
        finish_client(process);
    }
};

// Reads until `done` holds or `timeout_s` passed; whether it held.
bool read_until(live_client &client, const std::function<bool()> &done, int timeout_s) {
    return wait_until(
        [&] {
            if (done()) return true;
            client.out += read_some(client.process.out_fd, 1, 100);
            client.err += read_some(client.process.err_fd, 1, 100);
            return false;
        },
        timeout_s * 1000L);
}

// Whether an exchange after the first `after` lines on stdout succeeded.
bool succeeded_after(const live_client &client, std::size_t after) {
    // Parses all the output again on each call. With `after` at 5, objects 0 to 4 are skipped
    // whatever they say; with 0 a success anywhere counts. The type check keeps the summary from
    // being taken for an exchange.
    const std::vector<nlohmann::json> objects = json_lines(client.out);
    for (std::size_t i = after; i < objects.size(); ++i)
        if (objects[i]["type"] == "exchange" && objects[i]["error"].is_null()) return true;
    return false;
}

TEST_F(real_cache_test, continued_ping_counts_failures_across_a_cache_restart) {
    // The exact text expected for a closed port, used both to notice that the cache is down and to
    // count refusals at the end.
    const std::string refused =
        "Cannot connect to 127.0.0.1:" + proxy_port + ": Connection refused";
    // With -g 0 the client goes on until the SIGINT below, so the waits decide how long the run
    // lasts. The 120 seconds have to cover three waits of up to 30 each and the script's own time.
    live_client client{start_client({"-g", "0", "-I", "0.3", "-c", "-J", "-h", "127.0.0.1", "-p",
                                     proxy_port, object_url("restart")},
                                    {.timeout_s = 120})};
    // Each step waits for what the client reports; the first that fails is named.
    const std::string failed_step = [&]() -> std::string {
        if (!read_until(
                client, [&] { return succeeded_after(client, 0); }, 30))
            return "a first success";
        if (cache_control("stop-cache") != 0) return "stop-cache";
        // Once the port is closed, whatever failed while the cache shut down.
        const std::string refusal_line = "failed: " + refused + "\n";
        if (!read_until(
                client, [&] { return client.err.find(refusal_line) != std::string::npos; }, 30))
            return "a refused connection";
        // Taken while the cache is down, so a success from before the stop cannot pass for one
        // after the restart.
        const std::size_t before_restart = json_lines(client.out).size();
        if (cache_control("start-cache") != 0) return "start-cache";
        if (!read_until(
                client, [&] { return succeeded_after(client, before_restart); }, 30))
            return "a success after the restart";
        return "";
    }();
    // The client is interrupted and its output collected before the steps are judged, so a failed
    // step is reported with the full stderr.
    kill(client.process.pid, SIGINT);
    client_result r = finish_client(client.process);
    // Tells the destructor that the client is already finished.
    client.process.pid = -1;
    // The earlier part goes first. The cut between the two may fall inside a line, so they are
    // joined before anything is parsed.
    r.out = client.out + r.out;
    r.err = client.err + r.err;
    ASSERT_EQ(failed_step, "") << r.err;

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<nlohmann::json> objects = json_lines(r.out);
    // The least the steps allow: a success, a refusal, a success after the restart and the
    // summary.
    ASSERT_GE(objects.size(), 4u) << r.out;
    const nlohmann::json &summary = objects.back();
    ASSERT_EQ(summary["type"], "summary") << r.out;
    // Every exchange on stdout has its line on stderr, a failure with the same text.
    const std::regex failure_form("Cannot connect to 127\\.0\\.0\\.1:" + proxy_port +
                                  ": .+|read: .+|write: .+");
    long failed = 0;
    long refusals = 0;
    // Stops one short of the end, where the summary is.
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        const nlohmann::json &exchange = objects[i];
        // Failures use up numbers too, so the sequence runs without a gap across the restart.
        EXPECT_EQ(exchange["seq"], i + 1);
        if (exchange["error"].is_null()) {
            EXPECT_EQ(exchange["status"], 200) << exchange;
            continue;
        }
        ++failed;
        const std::string text = exchange["error"];
        // An exchange caught while the cache shuts down can fail with a read or write error
        // instead, so only the exact text counts as a refusal.
        refusals += text == refused ? 1 : 0;
        EXPECT_TRUE(std::regex_match(text, failure_form)) << text;
        // For i = 2 this looks for " [3]: failed: " and the error's text, which ties the line on
        // stderr to the object with seq 3.
        const std::string line = " [" + std::to_string(i + 1) + "]: failed: " + text + "\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
    // All objects but the summary, so the summary's figures are checked against what was really
    // printed.
    const long count = static_cast<long>(objects.size()) - 1;
    EXPECT_GE(refusals, 1);
    EXPECT_EQ(summary["count"], count);
    EXPECT_EQ(summary["failed"], failed);
    EXPECT_EQ(summary["ok"], count - failed);
    // One success before the stop and one after the restart.
    EXPECT_GE(summary["ok"].get<long>(), 2);
    // With 3 failures in 9 exchanges, stderr must end in "3 of 9 requests failed".
    const std::string tally =
        "\n" + std::to_string(failed) + " of " + std::to_string(count) + " requests failed\n";
    EXPECT_TRUE(r.err.ends_with(tally)) << r.err;
}

// ---- Several caches (-h LIST) and purge and verify (-Z) through the chain ----

std::string edge() { return "127.0.0.1:" + edge_port; }
std::string parent() { return "127.0.0.1:" + parent_port; }
std::string single() { return "127.0.0.1:" + proxy_port; }

std::string chain_url(const std::string &name) {
    return chain_origin + "/static.txt?" + name + "-" + std::to_string(run_id);
}

// Every value of the header `name` in the reply's head, in order.
std::vector<std::string> header_values(const std::string &reply, const std::string &name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    const std::regex pattern("\r\n" + name + ": ([^\r]*)", std::regex::icase);
    std::vector<std::string> values;
    for (std::sregex_iterator m(head.begin(), head.end(), pattern), end; m != end; ++m)
        values.push_back((*m)[1].str());
    return values;
}

using statuses = std::vector<std::string>;

TEST_F(real_cache_test, a_chain_fetch_misses_at_both_then_hits_at_the_edge) {
    const std::string url = chain_url("chain-hit");
    const client_result first = fetch({"-E", "-h", edge()}, url);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("cache: miss, answered by origin\n"), std::string::npos) << first.err;
    EXPECT_EQ(body(first.out), "hello from the origin\n");
    // Each cache names itself; the one nearer the origin comes first.
    EXPECT_EQ(header_values(first.out, "Cache-Status"),
              (statuses{"parent; fwd=miss", "edge; fwd=miss"}));
    const std::regex two_misses(R"(http/1\.1 parent \(ApacheTrafficServer/[\d.]+ \[cMsSfW\]\), )"
                                R"(http/1\.1 edge \(ApacheTrafficServer/[\d.]+ \[cMsSfW\]\))");
    EXPECT_TRUE(std::regex_match(header(first.out, "Via"), two_misses)) << first.out;
    const client_result second = fetch({"-h", edge()}, url);
    EXPECT_EQ(header_values(second.out, "Cache-Status"),
              (statuses{"parent; fwd=miss", "edge; hit"}));
    EXPECT_EQ(body(second.out), "hello from the origin\n");
    // Measured: the verdict is the edge's, the cache nearest the client,
    // which answered.
    const client_result third = fetch({"-g", "1", "-D", "-J", "-h", edge()}, url);
    EXPECT_NE(third.err.find(", HTTP 200, cache hit\n"), std::string::npos) << third.err;
    const std::vector<nlohmann::json> objects = json_lines(third.out);
    ASSERT_EQ(objects.size(), 2u) << third.out;
    EXPECT_EQ(objects[0]["answered_by"], "edge") << objects[0];
    wait_for_origin_fetches("chain-hit-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("chain-hit-" + std::to_string(run_id)), 1);
}

TEST_F(real_cache_test, after_a_purge_at_the_edge_the_parent_answers) {
    const std::string url = chain_url("chain-purge");
    fetch({"-h", edge()}, url);
    const client_result purge = fetch({"-Z", "-h", edge()}, url);
    EXPECT_EQ(purge.status, 0) << purge.err;
    EXPECT_EQ(purge.out, "");
    EXPECT_EQ(purge.err, edge() + ": purge HTTP 200, check HTTP 504: purged\n");
    const client_result after = fetch({"-E", "-h", edge()}, url);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_NE(after.err.find("cache: miss at the edge, hit at parent\n"), std::string::npos)
        << after.err;
    EXPECT_EQ(header_values(after.out, "Cache-Status"),
              (statuses{"parent; hit", "edge; fwd=miss"}));
    EXPECT_EQ(body(after.out), "hello from the origin\n");
    wait_for_origin_fetches("chain-purge-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("chain-purge-" + std::to_string(run_id)), 1);
}

TEST_F(real_cache_test, a_purge_at_two_caches_that_allow_it_purges_both) {
    const std::string url = chain_url("purge-both");
    fetch({"-h", single()}, url);
    fetch({"-h", edge()}, url);
    const client_result r = fetch({"-Z", "-J", "-h", single() + "," + edge()}, url);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, single() + ": purge HTTP 200, check HTTP 504: purged\n" + edge() +
                         ": purge HTTP 200, check HTTP 504: purged\n");
    const std::vector<nlohmann::json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 2u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json &o = objects[i];
        EXPECT_EQ(o["type"], "purge");
        EXPECT_EQ(o["target"], i == 0 ? single() : edge());
        EXPECT_EQ(o["address"], i == 0 ? single() : edge());
        EXPECT_EQ(o["purge_status"], 200);
        EXPECT_EQ(o["check_status"], 504);
        EXPECT_EQ(o["purged"], true);
        EXPECT_TRUE(o["error"].is_null());
    }
    // Gone indeed: a second purge finds nothing to purge.
    const client_result again = fetch({"-Z", "-h", single() + "," + edge()}, url);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, single() + ": purge HTTP 404, check HTTP 504: purged\n" + edge() +
                             ": purge HTTP 404, check HTTP 504: purged\n");
}

TEST_F(real_cache_test, a_purge_at_a_cache_that_refuses_it_says_refused) {
    const std::string url = chain_url("purge-refused");
    fetch({"-h", edge()}, url);
    const client_result r = fetch({"-Z", "-h", edge() + "," + parent()}, url);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, edge() + ": purge HTTP 200, check HTTP 504: purged\n" + parent() +
                         ": purge HTTP 403: refused\n");
    // The parent keeps its copy.
    const client_result kept =
        fetch({"-h", parent(), "-H", "Cache-Control: only-if-cached\\n"}, url);
    EXPECT_EQ(status_line(kept.out), "HTTP/1.0 200 OK") << kept.out;
    EXPECT_EQ(header_values(kept.out, "Cache-Status"), statuses{"parent; hit"});
}

TEST_F(real_cache_test, rounds_over_the_chain_report_each_cache_in_order) {
    const std::string url = chain_url("chain-rounds");
    const client_result r =
        fetch({"-g", "3", "-I", "0.2", "-D", "-J", "-h", edge() + "," + parent()}, url);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = complete_lines(r.err);
    ASSERT_EQ(lines.size(), 6u + 4) << r.err;
    // The first fetch through the edge misses there and fills the parent.
    const char *verdicts[] = {"miss", "hit", "hit", "hit", "hit", "hit"};
    const char *answered[] = {"origin", "parent", "edge", "parent", "edge", "parent"};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string name = i % 2 == 0 ? edge() : parent();
        const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[)" + std::to_string(i / 2 + 1) +
                              R"(\] )" + name +
                              R"(: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s; connect .*, )" +
                              "HTTP 200, cache " + verdicts[i]);
        EXPECT_TRUE(std::regex_match(lines[i], form)) << lines[i];
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const std::string name = c == 0 ? edge() : parent();
        EXPECT_EQ(
            lines[6 + 2 * c].rfind(name + ": 3 requests, round-trip (secs) min/avg/max = ", 0), 0u)
            << r.err;
        EXPECT_EQ(lines[7 + 2 * c].rfind(name + ": round-trip (ms) min/avg/max/mdev = ", 0), 0u)
            << r.err;
    }
    const std::vector<nlohmann::json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 6u + 2) << r.out;
    for (std::size_t i = 0; i < 6; ++i) {
        const nlohmann::json &e = objects[i];
        EXPECT_EQ(e["type"], "exchange");
        EXPECT_EQ(e["seq"], i / 2 + 1);
        EXPECT_EQ(e["target"], i % 2 == 0 ? edge() : parent());
        EXPECT_EQ(e["address"], i % 2 == 0 ? edge() : parent());
        EXPECT_EQ(e["cache"], verdicts[i]) << e;
        EXPECT_EQ(e["answered_by"], answered[i]) << e;
        EXPECT_TRUE(e["error"].is_null());
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const nlohmann::json &summary = objects[6 + c];
        EXPECT_EQ(summary["type"], "summary");
        EXPECT_EQ(summary["target"], c == 0 ? edge() : parent());
        EXPECT_EQ(summary["count"], 3);
        EXPECT_EQ(summary["ok"], 3);
    }
    wait_for_origin_fetches("chain-rounds-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("chain-rounds-" + std::to_string(run_id)), 1);
}

// ---- The cache facts (-E, -J) and only-if-cached (-O) ----------------------
//
// What Traffic Server 9.2 sends: Age on every reply (0 on a miss), the Date
// the origin gave when the object was stored, its cache codes in Via, and no
// Cache-Status (the chain's caches add one line each). Stale objects it
// revalidates with the origin, only-if-cached or not, and then sends a fresh
// Date and Age 0; a request that allows staleness (max-stale) gets the stored
// copy with a Via code that says a fresh hit. The facts follow the reply.

// The nginx tree's objects (scripts/real-cache.sh): every file dates from
// 2001-02-03 04:05:06 UTC.
constexpr long long origin_modified = 981173106;

long long wall_seconds() {
    // Cut to whole seconds, the same precision as a Date header, so the two can be subtracted.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives -1 for text that is empty, in another form, or followed by more characters. timegm reads
// the fields as UTC, so the machine's time zone has no effect: "Sat, 03 Feb 2001 04:05:06 GMT"
// gives 981173106.
long long date_seconds(const std::string &text) {
    std::tm t{};
    const char *end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    return end != nullptr && *end == '\0' ? static_cast<long long>(timegm(&t)) : -1;
}

// One fetch with -E: the reply, its explain lines by name, and the test's
// clock readings around it.
struct explained {
    client_result result;
    std::map<std::string, std::string> lines;
    // Wall clock seconds just before the client starts and just after it ends; request and reply
    // lie between them.
    long long before = 0;
    long long after = 0;

    bool has(const std::string &name) const { return lines.count(name) > 0; }
    // A missing line reads as "(none)", so a comparison fails with a clear message. To test that a
    // line is absent, use has().
    std::string operator[](const std::string &name) const {
        const auto found = lines.find(name);
        return found == lines.end() ? "(none)" : found->second;
    }
    // Gives -1 if the reply has no Date that can be read.
    long long date() const { return date_seconds(header(result.out, "Date")); }
    // stoll throws if there is no Age header, so call this only for replies that must carry one.
    long long age() const { return std::stoll(header(result.out, "Age")); }
};

explained fetch_explained(std::vector<std::string> options, const std::string &url) {
    explained e;
    options.insert(options.begin(), "-E");
    e.before = wall_seconds();
    e.result = fetch(options, url);
    e.after = wall_seconds();
    std::istringstream err(e.result.err);
    for (std::string line; std::getline(err, line);) {
        // Splits at the first ": " only, since a value may hold another: "chain: Via: x" becomes
        // the name "chain" and the value "Via: x". If a name came twice, the later line would
        // replace the earlier.
        const std::size_t colon = line.find(": ");
        // With -E alone, everything on stderr must have this form, so a stray error message fails
        // the test here.
        EXPECT_NE(colon, std::string::npos) << line;
        if (colon != std::string::npos) e.lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return e;
}

std::string fresh_url(const std::string &object, const std::string &name) {
    // Like object_url, but for a chosen file: "short/object.txt" and "stale" give
    // /short/object.txt?stale- and the run_id. The directory decides the caching headers.
    return origin + "/" + object + "?" + name + "-" + std::to_string(run_id);
}

// The ttl line says `lifetime` less a current age that lies between what the
// reply's Date and Age allow for a request and reply inside the test's readings.
void expect_ttl(const explained &e, long long lifetime) {
    static const std::regex form(R"((-?\d+) s, (fresh|stale))");
    std::smatch m;
    const std::string ttl_line = e["ttl"];
    // An ASSERT in a helper returns from the helper only; the test that called it carries on.
    ASSERT_TRUE(std::regex_match(ttl_line, m, form)) << e.result.err;
    const long long ttl = std::stoll(m[1]);
    // A ttl of exactly 0 counts as stale.
    EXPECT_EQ(m[2], ttl > 0 ? "fresh" : "stale");
    const long long date = e.date();
    const long long age = e.age();
    ASSERT_GE(date, 0) << e.result.out;
    // The current age is known only within bounds. With Date 100, before 105, after 106 and Age 4,
    // the lowest is max(0, 5, 4) = 5 and the highest max(0, 6, 4 + 1) = 6, so a lifetime of 3600
    // allows a ttl from 3594 to 3595. The zero keeps a Date ahead of the clock from giving a
    // negative age.
    const long long lowest_age = std::max({0LL, e.before - date, age});
    const long long highest_age = std::max({0LL, e.after - date, age + (e.after - e.before)});
    EXPECT_LE(ttl, lifetime - lowest_age) << e.result.err << e.result.out;
    EXPECT_GE(ttl, lifetime - highest_age) << e.result.err << e.result.out;
}

// Waits until the wall clock has passed `seconds`.
void wait_past(long long seconds) {
    while (wall_seconds() <= seconds) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(real_cache_test, explain_a_max_age_object_missed_then_hit) {
    const std::string url = fresh_url("fresh/object.txt", "explain");
    const explained first = fetch_explained({}, url);
    EXPECT_EQ(first.result.status, 0) << first.result.err;
    EXPECT_EQ(body(first.result.out), "fresh object\n");
    EXPECT_EQ(first["status"], "200 OK");
    EXPECT_EQ(first["cache"], "miss");
    EXPECT_EQ(first["chain"], "Via: " + header(first.result.out, "Via"));
    EXPECT_EQ(first["age"], header(first.result.out, "Age") + " s");
    EXPECT_EQ(first["freshness"], "3600 s from max-age");
    expect_ttl(first, 3600);
    EXPECT_EQ(first["validators"], "ETag " + header(first.result.out, "ETag") +
                                       "; Last-Modified Sat, 03 Feb 2001 04:05:06 GMT");
    EXPECT_FALSE(first.has("cache ttl"));
    EXPECT_FALSE(first.has("vary"));

    const explained second = fetch_explained({}, url);
    EXPECT_EQ(second["cache"], "hit, answered by traffic_server");
    EXPECT_NE(second["chain"].find("[cH"), std::string::npos) << second["chain"];
    EXPECT_GE(second.age(), 0);
    EXPECT_EQ(second["age"], std::to_string(second.age()) + " s");
    EXPECT_EQ(second["freshness"], "3600 s from max-age");
    expect_ttl(second, 3600);
    wait_for_origin_fetches("explain-" + std::to_string(run_id), 1);
    EXPECT_EQ(origin_fetches("explain-" + std::to_string(run_id)), 1);
}

TEST_F(real_cache_test, json_facts_of_a_hit_are_the_lifetime_less_its_age) {
    const std::string url = fresh_url("fresh/object.txt", "json-facts");
    const long long before = wall_seconds();
    // Both exchanges run in one client, so a single pair of clock readings has to bound them both.
    const client_result r = fetch({"-J", "-g", "2", "-I", "0.2", "-h", "127.0.0.1"}, url);
    const long long after = wall_seconds();
    const std::vector<nlohmann::json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 3u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json &e = objects[i];
        EXPECT_EQ(e["cache"], i == 0 ? "miss" : "hit") << e;
        EXPECT_EQ(e["lifetime"], 3600) << e;
        EXPECT_EQ(e["lifetime_source"], "max-age");
        ASSERT_TRUE(e["age"].is_number_integer()) << e;
        const long long age = e["age"];
        EXPECT_GE(age, 0);
        // The reply's Date is from the miss, within the run: the current age
        // is at least its Age and at most the whole run.
        const long long ttl = e["ttl"];
        EXPECT_LE(ttl, 3600 - age) << e;
        // In a run that took 1 second by the readings, an Age of 0 allows a ttl down to 3600 - 0 -
        // 1 - 1 = 3598. The last second makes up for clocks cut to whole seconds.
        EXPECT_GE(ttl, 3600 - std::max(age, 0LL) - (after - before) - 1) << e;
        EXPECT_EQ(e["stale"], false);
        if (i == 0)
            EXPECT_TRUE(e["answered_by"].is_null()) << e;
        else
            EXPECT_EQ(e["answered_by"], "traffic_server");
        EXPECT_TRUE(e["cache_ttl"].is_null());
    }
}

TEST_F(real_cache_test, explain_the_heuristic_lifetime_of_an_object_with_only_last_modified) {
    const explained e = fetch_explained({}, object_url("heuristic"));
    EXPECT_EQ(e.result.status, 0) << e.result.err;
    EXPECT_EQ(header(e.result.out, "Cache-Control"), "");
    EXPECT_EQ(header(e.result.out, "Expires"), "");
    const long long lifetime = (e.date() - origin_modified) / 10;
    EXPECT_EQ(e["freshness"], std::to_string(lifetime) + " s (heuristic: a cache may cap it)");
    expect_ttl(e, lifetime);
}

TEST_F(real_cache_test, explain_a_no_store_object_that_is_never_stored) {
    const std::string url = fresh_url("no-store/object.txt", "no-store");
    for (int i = 0; i < 2; ++i) {
        const explained e = fetch_explained({}, url);
        EXPECT_EQ(e.result.status, 0) << e.result.err;
        EXPECT_EQ(e["cache"], "miss") << i;
        EXPECT_EQ(e["freshness"], "none (no-store)");
        EXPECT_EQ(e["ttl"], "-");
    }
    wait_for_origin_fetches("no-store-" + std::to_string(run_id), 2);
    EXPECT_EQ(origin_fetches("no-store-" + std::to_string(run_id)), 2);
    const client_result r = fetch({"-J"}, url);
    const std::vector<nlohmann::json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 2u) << r.out;
    EXPECT_TRUE(objects[0]["lifetime"].is_null());
    EXPECT_EQ(objects[0]["lifetime_source"], "no-store");
    EXPECT_TRUE(objects[0]["ttl"].is_null());
    EXPECT_TRUE(objects[0]["stale"].is_null());
}

TEST_F(real_cache_test, explain_an_object_gone_stale) {
    const std::string url = fresh_url("short/object.txt", "stale");
    const explained stored = fetch_explained({}, url);
    EXPECT_EQ(stored["freshness"], "1 s from max-age");
    ASSERT_GE(stored.date(), 0) << stored.result.out;
    // Two seconds past its one second of freshness, whatever the rounding.
    wait_past(stored.date() + 3);

    // Allowed staleness: the stored copy, with a Via code saying a fresh hit,
    // and an age beyond its lifetime.
    const explained allowed = fetch_explained({"-H", "Cache-Control: max-stale=100\\n"}, url);
    EXPECT_EQ(allowed["cache"], "hit, answered by traffic_server");
    EXPECT_GE(allowed.age(), 2) << allowed.result.out;
    EXPECT_EQ(allowed["freshness"], "1 s from max-age");
    expect_ttl(allowed, 1);
    EXPECT_TRUE(allowed["ttl"].ends_with(" s, stale")) << allowed["ttl"];

    // Otherwise the cache revalidates it with the origin: Via says stale, and
    // the reply comes with the origin's new Date.
    const explained revalidated = fetch_explained({}, url);
    // The origin answers the revalidation 304: Traffic Server's code says so.
    EXPECT_EQ(revalidated["cache"], "stale, revalidated (the origin said not modified)");
    EXPECT_NE(revalidated["chain"].find("[cSsN"), std::string::npos) << revalidated["chain"];
    EXPECT_EQ(revalidated["freshness"], "1 s from max-age");
    expect_ttl(revalidated, 1);
}

TEST_F(real_cache_test, only_if_cached_is_a_504_until_the_object_is_stored) {
    const std::string url = fresh_url("fresh/object.txt", "only-if-cached");
    const std::string tag = "only-if-cached-" + std::to_string(run_id);
    const explained absent = fetch_explained({"-O"}, url);
    EXPECT_EQ(absent.result.status, 0) << absent.result.err;
    EXPECT_EQ(status_line(absent.result.out), "HTTP/1.0 504 Not Cached");
    EXPECT_EQ(absent["status"], "504 Not Cached");
    EXPECT_EQ(absent["cache"], "not stored (504 to only-if-cached)");
    EXPECT_EQ(origin_fetches(tag), 0);

    fetch({"-s"}, url);
    const explained present = fetch_explained({"-O"}, url);
    EXPECT_EQ(status_line(present.result.out), "HTTP/1.0 200 OK");
    EXPECT_EQ(present["cache"], "hit, answered by traffic_server");
    EXPECT_EQ(present["freshness"], "3600 s from max-age");
    wait_for_origin_fetches(tag, 1);
    EXPECT_EQ(origin_fetches(tag), 1);
}

TEST_F(real_cache_test, explain_names_the_layer_of_a_chain_that_answered) {
    // The suite's chain.
    const int edge = std::stoi(edge_port);
    const std::string url = "http://localhost:" + origin.substr(origin.rfind(':') + 1) +
                            "/fresh/object.txt?chain-" + std::to_string(run_id);
    const auto through_edge = [&](std::vector<std::string> options) {
        options.insert(options.begin(),
                       {"-E", "-s", "-h", "127.0.0.1", "-p", std::to_string(edge)});
        options.push_back(url);
        return run_client(options, {.timeout_s = 20});
    };
    const client_result first = through_edge({});
    EXPECT_NE(first.err.find("cache: miss, answered by origin\n"
                             "chain: Cache-Status: parent; fwd=miss, edge; fwd=miss\n"),
              std::string::npos)
        << first.err;
    const client_result second = through_edge({});
    EXPECT_NE(second.err.find("cache: hit, answered by edge\n"
                              "chain: Cache-Status: parent; fwd=miss, edge; hit\n"),
              std::string::npos)
        << second.err;
    // Purged at the edge only, the object comes from the parent's storage.
    const client_result purge = through_edge({"-m", "PURGE"});
    EXPECT_NE(purge.err.find("status: 200"), std::string::npos) << purge.err;
    const client_result third = through_edge({});
    EXPECT_NE(third.err.find("cache: miss at the edge, hit at parent\n"
                             "chain: Cache-Status: parent; hit, edge; fwd=miss\n"),
              std::string::npos)
        << third.err;
}

// A load of 1000 objects drawn by a Zipf law through the cache: the hit
// share rises second by second as the cache fills, and the origin's log
// counts the misses (and stale revalidations) the summary gives.
TEST_F(real_cache_test, a_zipf_load_fills_the_cache_and_the_origin_sees_its_misses) {
    const std::string tag = "load-" + std::to_string(run_id) + "-";
    const client_result r =
        run_client({"-h", "127.0.0.1", "-p", proxy_port, "--rate", "300", "--duration", "4",
                    "--objects", "1000", "--zipf", "0.9", "--seed", "1", "--connections", "8", "-J",
                    origin + "/static.txt?" + tag + "{n}"},
                   {.timeout_s = 60});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> seconds;
    nlohmann::json summary;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object["type"] == "interval") seconds.push_back(object);
        if (object["type"] == "load_summary") summary = object;
    }
    ASSERT_GE(seconds.size(), 3u) << r.out;
    ASSERT_FALSE(summary.is_null()) << r.out;
    EXPECT_EQ(summary["replies"], 1200) << r.err;
    EXPECT_EQ(summary["failed"], 0) << r.err;
    EXPECT_EQ(summary["unknown"], 0) << "every reply has the cache's verdict";
    const double first = seconds.front()["hit_share"].get<double>();
    const double last = seconds.back()["hit_share"].get<double>();
    EXPECT_GT(last, first + 0.1) << r.out;
    const long long origin_share =
        summary["misses"].get<long long>() + summary["stale"].get<long long>();
    EXPECT_GT(origin_share, 200) << "a Zipf draw of 1200 among 1000 objects has hundreds of firsts";
    // Every request was over when the summary came: the origin has logged
    // each fetch, save those of requests on the 8 connections that shared
    // one fetch of the cache.
    wait_for_origin_fetches(tag, static_cast<int>(origin_share) - 8);
    EXPECT_NEAR(origin_fetches(tag), origin_share, 8) << r.err;
}

}  // namespace
