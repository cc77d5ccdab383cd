// End to end through a real caching proxy (Apache Traffic Server) in front of
// a real origin (nginx), both on loopback, started from a private directory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "run_client.h"

namespace {

std::string directory;
std::string proxy_port;
std::string origin;  // http://127.0.0.1:PORT
int run_id = 0;

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string script() { return std::string(SOURCE_DIR) + "/scripts/real-cache.sh"; }

class real_cache_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char path[] = "/tmp/client-real-cache-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        directory = path;
        proxy_port = std::to_string(free_port());
        const std::string origin_port = std::to_string(free_port());
        origin = "http://127.0.0.1:" + origin_port;
        run_id = static_cast<int>(std::random_device{}() % 1000000);
        const std::string command =
            "bash " + script() + " start " + directory + " " + proxy_port + " " + origin_port;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        std::system(("bash " + script() + " stop " + directory).c_str());
        std::system(("rm -rf " + directory).c_str());
    }
};

// The distinct URL of a test's object, so no test sees another's cache entry.
std::string object_url(const std::string &name) {
    return origin + "/static.txt?" + name + "-" + std::to_string(run_id);
}

client_result fetch(std::vector<std::string> options, const std::string &url) {
    options.insert(options.end(), {"-p", proxy_port, url});
    return run_client(options, {.timeout_s = 20});
}

std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

std::string header(const std::string &reply, const std::string &name) {
    const std::regex pattern("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    std::smatch m;
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    return std::regex_search(head, m, pattern) ? m[1].str() : "";
}

std::string body(const std::string &reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// How often the origin served requests whose line contains `text`.
int origin_fetches(const std::string &text) {
    std::ifstream log(directory + "/log/origin-access.log");
    std::string line;
    int count = 0;
    while (std::getline(log, line)) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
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
    EXPECT_EQ(origin_fetches("hit-" + std::to_string(run_id)), 1);
}

TEST_F(real_cache_test, reload_fetches_from_the_origin_again) {
    const std::string url = object_url("reload");
    fetch({}, url);
    fetch({}, url);
    const std::string tag = "reload-" + std::to_string(run_id);
    EXPECT_EQ(origin_fetches(tag), 1);
    const client_result reloaded = fetch({"-r"}, url);
    EXPECT_EQ(status_line(reloaded.out), "HTTP/1.0 200 OK");
    EXPECT_EQ(origin_fetches(tag), 2);
}

TEST_F(real_cache_test, if_modified_since_the_last_modification_is_not_modified) {
    const std::string url = object_url("ims");
    const client_result plain = fetch({}, url);
    EXPECT_EQ(header(plain.out, "Last-Modified"), "Sat, 03 Feb 2001 04:05:06 GMT");
    const client_result conditional = fetch({"-i", "981173106"}, url);  // that instant
    EXPECT_EQ(status_line(conditional.out), "HTTP/1.0 304 Not Modified");
    EXPECT_EQ(body(conditional.out), "");
}

TEST_F(real_cache_test, upload_arrives_at_the_origin_byte_exact) {
    for (std::size_t size : {std::size_t{1000}, std::size_t{700 * 1024 + 3}}) {
        std::string content(size, '\0');
        std::mt19937 generator(static_cast<unsigned>(size));
        for (char &c : content) c = static_cast<char>(generator());
        const std::string file = temporary_file(content);
        const std::string name = "up-" + std::to_string(size) + "-" + std::to_string(run_id);
        const client_result r = fetch({"-m", "PUT", "-P", file}, origin + "/upload/" + name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(status_line(r.out), "HTTP/1.0 201 Created") << r.out;
        EXPECT_TRUE(file_content(directory + "/www/upload/" + name) == content) << size;
        unlink(file.c_str());
    }
}

TEST_F(real_cache_test, trace_with_no_hops_left_is_answered_by_the_cache) {
    const std::string url = object_url("trace");
    const client_result r = fetch({"-t", "0"}, url);
    EXPECT_EQ(status_line(r.out), "HTTP/1.0 200 OK");
    EXPECT_EQ(header(r.out, "Content-Type"), "message/http");
    EXPECT_EQ(body(r.out).rfind("TRACE " + url + " HTTP/1.0\r\n", 0), 0u) << r.out;
    EXPECT_NE(body(r.out).find("Max-Forwards: 0\r\n"), std::string::npos);
    EXPECT_EQ(origin_fetches("trace-" + std::to_string(run_id)), 0);
}

TEST_F(real_cache_test, keep_alive_ends_right_after_the_framed_reply) {
    // The cache keeps the connection open for 30 seconds; the run ends long
    // before that or is killed at 20.
    for (const char *method : {"GET", "HEAD"}) {
        const std::string url = object_url(std::string("keep-") + method);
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
    EXPECT_EQ(r.err,
              "headers: 'GET cache_object://localhost/info HTTP/1.0\r\nAccept: */*\r\n\r\n'\n");
    // Whatever the cache makes of it, its reply is printed.
    EXPECT_EQ(r.out.rfind("HTTP/1.0 ", 0), 0u) << r.out;
    EXPECT_NE(header(r.out, "Via").find("traffic_server"), std::string::npos);
}

TEST_F(real_cache_test, bound_local_address_works) {
    const client_result r = fetch({"-l", "127.0.0.1"}, object_url("bind"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_line(r.out), "HTTP/1.0 200 OK");
}

TEST_F(real_cache_test, ping_mode_reports_three_exchanges_and_a_summary) {
    const client_result r = fetch({"-g", "3"}, object_url("ping"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::regex expected(
        R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[123]\]: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s\n){3})"
        R"(3 requests, round-trip \(secs\) min/avg/max = \d+\.\d{3}/\d+\.\d{3}/\d+\.\d{3}\n)");
    EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
}

}  // namespace
