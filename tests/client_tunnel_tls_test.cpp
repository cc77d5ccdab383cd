// TLS inside the tunnel against a stand-in that is cache and TLS origin in
// one: what the client offers (SNI for names only, ALPN http/1.1, TLS 1.2
// or newer), how the ends of a reply are told apart (TLS's close, a close
// without it after a complete framed reply, a close inside a framed body),
// and the decrypted bytes through every output path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "tls_tunnel_end.h"
#include "wait.h"

namespace {

using nlohmann::json;

client_result fetch(const tls_tunnel_end &end, std::vector<std::string> options,
                    const std::string &url = "https://origin.test/x") {
    options.insert(options.begin(), {"-C", "--insecure", "-p", std::to_string(end.port())});
    options.push_back(url);
    return run_client(options);
}

TEST(client_tunnel_tls_test, the_client_names_the_host_and_offers_http_1_1) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct row {
        std::string url, server_name, host_line;
    };
    for (const row &r : {row{"https://origin.test/x?y", "origin.test", "origin.test"},
                         row{"https://origin.test:8443/x?y", "origin.test", "origin.test:8443"},
                         row{"https://127.0.0.1/x?y", "", "127.0.0.1"},
                         row{"https://[::1]:443/x?y", "", "[::1]"}}) {
        tls_tunnel_end end({.reply = reply});
        const client_result result = fetch(end, {"-H", "Proxy-Authorization: Basic x\\n"}, r.url);
        EXPECT_EQ(result.status, 0) << r.url << result.err;
        EXPECT_EQ(result.out, reply) << r.url;
        wait_until([&] { return !end.visits().empty(); });
        const std::vector<tls_tunnel_visit> visits = end.visits();
        ASSERT_EQ(visits.size(), 1u) << r.url;
        EXPECT_TRUE(visits[0].handshake_done);
        EXPECT_EQ(visits[0].server_name, r.server_name) << r.url;
        EXPECT_EQ(visits[0].alpn, "http/1.1") << r.url;
        EXPECT_EQ(visits[0].version, "TLSv1.3") << r.url;
        // The origin never sees the cache's credentials.
        EXPECT_EQ(visits[0].request,
                  "GET /x?y HTTP/1.0\r\nHost: " + r.host_line + "\r\nAccept: */*\r\n\r\n")
            << r.url;
    }
}

TEST(client_tunnel_tls_test, an_origin_below_tls_1_2_is_refused) {
    tls_tunnel_end end({.reply = "HTTP/1.1 200 OK\r\n\r\nok", .old_protocol_only = true});
    const client_result r = fetch(end, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("client: ERROR: TLS with origin.test:443 failed: ", 0), 0u) << r.err;
    wait_until([&] { return !end.visits().empty(); });
    ASSERT_EQ(end.visits().size(), 1u);
    EXPECT_FALSE(end.visits()[0].handshake_done);
}

// How a reply ends over TLS: the JSON error of one measured exchange, and
// the bytes on standard output of a plain run, which are the bytes the
// origin sent whatever the end.
TEST(client_tunnel_tls_test, an_end_without_tls_close_is_an_error_only_inside_a_framed_reply) {
    const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const std::string unframed = "HTTP/1.0 200 OK\r\n\r\nno length given";
    const std::string reset = std::string("read: ") + std::strerror(ECONNRESET);
    struct row {
        std::string name, reply;
        long close_after;
        bool close_notify;
        bool is_error;
    };
    const std::vector<row> rows = {
        {"counted, TLS close", counted, -1, true, false},
        {"counted, no TLS close", counted, -1, false, false},
        {"counted, cut, TLS close", counted, 45, true, false},
        {"counted, cut, no TLS close", counted, 45, false, true},
        {"head cut, no TLS close", counted, 20, false, true},
        {"chunked, no TLS close", chunked, -1, false, false},
        {"chunked, cut, no TLS close", chunked, static_cast<long>(chunked.size()) - 3, false, true},
        {"unframed, no TLS close", unframed, -1, false, false},
        // No reply byte under -J is no reply (and the close_notify alone is none).
        {"nothing, TLS close", counted, 0, true, true},
    };
    const std::string no_reply = "the cache closed the connection without a reply";
    for (const row &r : rows) {
        const std::string sent = r.close_after >= 0
                                     ? r.reply.substr(0, static_cast<std::size_t>(r.close_after))
                                     : r.reply;
        const tls_tunnel_script script{r.reply, r.close_after, r.close_notify};
        for (const char *keep : {"", "-k"}) {
            std::vector<std::string> options = {"-J"};
            if (*keep != '\0') options.push_back(keep);
            tls_tunnel_end end(script);
            const client_result measured = fetch(end, options);
            const std::string shown = r.name + " " + keep;
            const std::size_t line_end = measured.out.find('\n');
            ASSERT_NE(line_end, std::string::npos) << shown << measured.err;
            const json exchange = json::parse(measured.out.substr(0, line_end));
            EXPECT_EQ(exchange["bytes"], static_cast<long>(sent.size())) << shown;
            if (r.is_error)
                EXPECT_EQ(exchange["error"], sent.empty() ? no_reply : reset) << shown;
            else
                EXPECT_TRUE(exchange["error"].is_null()) << shown << ": " << exchange["error"];
        }
        tls_tunnel_end end(script);
        const client_result plain = fetch(end, {});
        EXPECT_EQ(plain.status, 0) << r.name << plain.err;
        EXPECT_TRUE(plain.out == sent) << r.name << ": " << plain.out;
    }
}

// The decrypted reply reaches standard output whole on every path: a pipe,
// a regular file, nothing printed (-s), and with the head kept (-D).
TEST(client_tunnel_tls_test, the_decrypted_reply_is_copied_byte_for_byte) {
    std::string body(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    {
        tls_tunnel_end end({.reply = reply});
        const client_result r = fetch(end, {});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == reply) << r.out.size();
    }
    {
        tls_tunnel_end end({.reply = reply});
        const temp_file path_made("");
        const std::string &path = path_made.path();
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        client_setup setup;
        setup.stdout_fd = fd;
        const client_result r = run_client(
            {"-C", "--insecure", "-k", "-p", std::to_string(end.port()), "https://origin.test/"},
            setup);
        close(fd);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(file_content(path) == reply);
        unlink(path.c_str());
    }
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{"-s"}, {"-g", "1", "-J"}}) {
        tls_tunnel_end end({.reply = reply});
        const client_result r = fetch(end, options);
        EXPECT_EQ(r.status, 0) << options[0] << r.err;
        if (options[0] == "-s") {
            EXPECT_EQ(r.out, "");
        } else {
            const json exchange = json::parse(r.out.substr(0, r.out.find('\n')));
            EXPECT_EQ(exchange["bytes"], static_cast<long>(reply.size()));
            EXPECT_EQ(exchange["status"], 200);
            EXPECT_FALSE(exchange["tls"].is_null());
        }
    }
}

TEST(client_tunnel_tls_test, an_upload_is_sent_inside_tls) {
    tls_tunnel_end end({.reply = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"});
    const std::string body(300000, 'p');
    const temp_file file_made(body);
    const std::string &file = file_made.path();
    const client_result r = fetch(end, {"-m", "PUT", "-P", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    wait_until([&] { return !end.visits().empty(); });
    ASSERT_EQ(end.visits().size(), 1u);
    // The stand-in reads the head only: the body's first bytes came with it.
    EXPECT_EQ(end.visits()[0].request.rfind(
                  "PUT /x HTTP/1.0\r\nHost: origin.test\r\nContent-length: 300000\r\n", 0),
              0u);
}

// --certificate-days judges the days the origin's certificate has left,
// read after the handshake: the stand-in's certificate ends a set time after
// it is made, 100 s past the tenth of a day the check shows, so the moments
// the run takes do not change the figure.
TEST(client_tunnel_tls_test, the_check_judges_the_days_the_origins_certificate_has_left) {
    constexpr long day = 86'400;
    const long ten_and_a_half = 10 * day + day / 2 + 100;
    const long expired = -(2 * day) - 100;  // read under --insecure
    struct row {
        long expires_in_s;
        std::string days;
        int status;
        std::string line_start;
    };
    const std::vector<row> rows = {
        {ten_and_a_half, "30,7", 1, "CACHE WARNING - certificate 10.5 days < 30 days"},
        {ten_and_a_half, "20,11", 2, "CACHE CRITICAL - certificate 10.5 days < 11 days"},
        {ten_and_a_half, "10.6", 1, "CACHE WARNING - certificate 10.5 days < 10.6 days"},
        {ten_and_a_half, "10.4", 0, "CACHE OK - "},
        {ten_and_a_half, "10,3", 0, "CACHE OK - "},
        {400 * day, "30,7", 0, "CACHE OK - "},
        {expired, "30,7", 2, "CACHE CRITICAL - certificate -2.0 days < 7 days"},
    };
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const row &r : rows) {
        const std::string shown = std::to_string(r.expires_in_s) + " s, " + r.days;
        for (const std::vector<std::string> &more :
             std::vector<std::vector<std::string>>{{}, {"-g", "2", "-I", "0.01"}}) {
            tls_tunnel_end end({.reply = reply, .expires_in_s = r.expires_in_s});
            std::vector<std::string> options = {"--nagios", "--certificate-days", r.days};
            options.insert(options.end(), more.begin(), more.end());
            const client_result check = fetch(end, options);
            EXPECT_EQ(check.status, r.status) << shown << ": " << check.out;
            EXPECT_TRUE(check.out.starts_with(r.line_start)) << shown << ": " << check.out;
            EXPECT_EQ(check.err, "") << shown;
        }
    }
}

}  // namespace
