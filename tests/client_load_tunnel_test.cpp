// Load mode through the tunnel (-C): each kept connection asks the cache
// for a tunnel to the origin once, then carries its requests in origin
// form inside it, in plain HTTP for http:// and in TLS for https://,
// against the scripted cache (plain) and a stand-in that is cache and TLS
// origin in one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "json_lines.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "tls_tunnel_end.h"
#include "wait.h"

namespace {

using json = nlohmann::json;

const std::string opened = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string small_hit = "HTTP/1.1 200 OK\r\nX-Cache: HIT\r\nContent-Length: 2\r\n\r\nok";

cache_script tunnelling(int requests_per_connection = 1'000'000) {
    cache_script script;
    script.concurrent = true;
    script.requests_per_connection = requests_per_connection;
    script.reply = small_hit;
    script.tunnel_reply = opened;
    return script;
}

client_result run_load(int port, std::vector<std::string> options, const std::string &url) {
    options.insert(options.begin(), {"-h", "127.0.0.1", "-p", std::to_string(port), "-C"});
    options.push_back(url);
    return run_client(options, {.timeout_s = 60});
}

json summary_of(const client_result &r) {
    const std::vector<json> objects = json_lines(r.out);
    if (objects.empty() || objects.back()["type"] != "load_summary") return json::object();
    return objects.back();
}

// Splits a connection's bytes into its heads.
std::vector<std::string> heads_of(const std::string &bytes) {
    std::vector<std::string> heads;
    std::size_t at = 0;
    for (std::size_t end = 0; (end = bytes.find("\r\n\r\n", at)) != std::string::npos; at = end + 4)
        heads.push_back(bytes.substr(at, end + 4 - at));
    return heads;
}

TEST(client_load_tunnel_test, each_connection_opens_one_tunnel_and_asks_in_origin_form) {
    scripted_cache cache(tunnelling());
    const client_result r =
        run_load(cache.port(),
                 {"--rate", "200", "--requests", "30", "--connections", "3", "-J", "--proxy-user",
                  "u:p", "-H", "Proxy-Via: lab\\nX-Trace: 7"},
                 "http://origin.test:8080/obj?q=1");
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    EXPECT_EQ(s["replies"], 30) << r.err;
    EXPECT_EQ(s["failed"], 0);
    EXPECT_EQ(s["connections_opened"], 3);
    const std::string connect =
        "CONNECT origin.test:8080 HTTP/1.1\r\nHost: origin.test:8080\r\n"
        "Proxy-Authorization: Basic dTpw\r\nProxy-Via: lab\r\n\r\n";
    const std::string inside =
        "GET /obj?q=1 HTTP/1.1\r\nHost: origin.test:8080\r\nAccept: */*\r\nX-Trace: 7\r\n\r\n";
    cache.wait_idle();
    const std::vector<std::string> connections = cache.received();
    ASSERT_EQ(connections.size(), 3u);
    std::size_t requests = 0;
    for (const std::string &bytes : connections) {
        const std::vector<std::string> heads = heads_of(bytes);
        ASSERT_FALSE(heads.empty());
        EXPECT_EQ(heads[0], connect);
        for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_EQ(heads[i], inside);
        requests += heads.size() - 1;
    }
    EXPECT_EQ(requests, 30u);
}

TEST(client_load_tunnel_test, a_tunnel_the_cache_refuses_at_the_start_is_told_before_the_run) {
    struct row {
        std::string tunnel_reply, message;
    };
    for (const row &c :
         {row{"HTTP/1.1 403 Forbidden\r\n\r\n",
              "client: ERROR: Cannot tunnel to origin.test:80: the cache answered 403 Forbidden\n"},
          row{"", ""}}) {
        cache_script script = tunnelling();
        script.tunnel_reply = c.tunnel_reply;
        if (c.tunnel_reply.empty()) {
            script.tunnel_reply = opened;
            script.tunnel_close_after = 5;  // cut inside the reply head
        }
        scripted_cache cache(script);
        const client_result r =
            run_load(cache.port(), {"--rate", "100", "--requests", "10"}, "http://origin.test/x");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        if (!c.message.empty())
            EXPECT_EQ(r.err, c.message);
        else
            EXPECT_EQ(r.err,
                      "client: ERROR: Cannot tunnel to origin.test:80: the cache closed the "
                      "connection\n");
        EXPECT_EQ(cache.connections(), 1);
    }
}

// Under --nagios what fails every connection is the check's CRITICAL.
TEST(client_load_tunnel_test, a_refused_tunnel_is_critical_to_the_check) {
    cache_script script = tunnelling();
    script.tunnel_reply = "HTTP/1.1 403 Forbidden\r\n\r\n";
    scripted_cache cache(script);
    const client_result r = run_load(
        cache.port(), {"--nagios", "--rate", "100", "--requests", "10"}, "http://origin.test/x");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(
        "CACHE CRITICAL - Cannot tunnel to origin.test:80: the cache answered 403 Forbidden"))
        << r.out;
}

// A tunnel the cache refuses during the run fails the request that waited
// for it, and the next connection serves again.
TEST(client_load_tunnel_test, a_tunnel_refused_during_the_run_fails_its_request_as_tunnel) {
    cache_script script = tunnelling(1);  // each connection carries one request
    const std::string refused = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
    // The first opens before the run; the cache ends it after its request,
    // the one made in its place at once is refused while no request waits
    // for it, the next is made for the second request and refused too.
    script.tunnel_replies = {opened, refused, refused};
    scripted_cache cache(script);
    const client_result r =
        run_load(cache.port(), {"--rate", "50", "--requests", "3", "--connections", "1", "-J"},
                 "http://origin.test/x");
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    EXPECT_EQ(s["replies"], 2) << r.err;
    EXPECT_EQ(s["failures"]["tunnel"], 1) << r.err;
    EXPECT_EQ(s["failed"], 1);
    EXPECT_NE(r.err.find("failed 1: tunnel 1"), std::string::npos) << r.err;
}

TEST(client_load_tunnel_test, the_run_tunnels_to_one_origin) {
    const temp_file two("http://a.test/1\nhttp://b.test/2\n");
    const temp_file one("http://a.test/1\nhttps://a.test/2\n");
    struct row {
        std::vector<std::string> options;
        std::string url, message;
    };
    for (const row &c : {
             row{{"--urls", two.path()},
                 "http://a.test/",
                 "client: load mode (--rate) with -C tunnels to one origin, that of "
                 "http://a.test/1: URL 2 is http://b.test/2\n"},
             row{{"--urls", one.path()},
                 "http://a.test/",
                 "client: load mode (--rate) with -C tunnels to one origin, that of "
                 "http://a.test/1: URL 2 is https://a.test/2\n"},
             row{{"--objects", "3"},
                 "http://h{n}.test/x",
                 "client: load mode (--rate) with -C tunnels to one origin, that of "
                 "http://h1.test/x: object 3 is http://h3.test/x\n"},
             row{{},
                 "ftp://a.test/x",
                 "client: load mode (--rate) with -C needs an http:// or https:// URL with a "
                 "host, not ftp://a.test/x\n"},
         }) {
        std::vector<std::string> options = {"--rate", "10"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const client_result r = run_load(1, options, c.url);
        EXPECT_EQ(r.status, 1) << c.url;
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(client_load_tunnel_test, https_runs_tls_on_each_kept_connection) {
    tls_tunnel_end end({.reply = small_hit, .kept = true});
    const client_result r = run_load(
        end.port(), {"--insecure", "--rate", "200", "--requests", "40", "--connections", "4", "-J"},
        "https://origin.test/x");
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = summary_of(r);
    EXPECT_EQ(s["replies"], 40) << r.err;
    EXPECT_EQ(s["hits"], 40) << s.dump();
    // The session tickets a TLS 1.3 origin sends after the handshake keep
    // a connection idle, not replaced.
    EXPECT_EQ(s["connections_opened"], 4);
    EXPECT_EQ(s["connections_replaced"], 0);
    wait_until([&] { return end.visits().size() == 4; });
    int requests = 0;
    for (const tls_tunnel_visit &visit : end.visits()) {
        EXPECT_EQ(visit.connect,
                  "CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n");
        EXPECT_EQ(visit.server_name, "origin.test");
        EXPECT_EQ(visit.alpn, "http/1.1");
        std::string expected;
        for (int i = 0; i < visit.requests; ++i)
            expected += "GET /x HTTP/1.1\r\nHost: origin.test\r\nAccept: */*\r\n\r\n";
        EXPECT_EQ(visit.request, expected);
        // The run's end closes each idle session as TLS closes.
        EXPECT_TRUE(visit.client_close_notify);
        requests += visit.requests;
    }
    EXPECT_EQ(requests, 40);
}

// A load run's check judges the days the origin's certificate has left,
// read on the first connection: the stand-in's ends 100 s past the tenth
// of a day the check shows, so the run's moments do not change the figure.
TEST(client_load_tunnel_test, the_check_judges_the_origins_certificate) {
    constexpr long day = 86'400;
    struct row {
        long expires_in_s;
        std::string days;
        int status;
        std::string line_start;
    };
    for (const row &c : {row{10 * day + day / 2 + 100, "30,7", 1,
                             "CACHE WARNING - certificate 10.5 days < 30 days"},
                         row{10 * day + day / 2 + 100, "20,11", 2,
                             "CACHE CRITICAL - certificate 10.5 days < 11 days"},
                         row{400 * day, "30,7", 0, "CACHE OK - "}}) {
        tls_tunnel_end end({.reply = small_hit, .expires_in_s = c.expires_in_s, .kept = true});
        const client_result r =
            run_load(end.port(),
                     {"--insecure", "--nagios", "--certificate-days", c.days, "--rate", "100",
                      "--requests", "10", "--connections", "2"},
                     "https://origin.test/x");
        EXPECT_EQ(r.status, c.status) << c.days << ": " << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with(c.line_start)) << c.days << ": " << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(client_load_tunnel_test, a_certificate_that_does_not_verify_is_told_before_the_run) {
    tls_tunnel_end end({.reply = small_hit, .kept = true});
    const client_result r =
        run_load(end.port(), {"--rate", "100", "--requests", "10"}, "https://origin.test/x");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "client: ERROR: TLS with origin.test:443 failed: self-signed certificate\n");
}

}  // namespace
