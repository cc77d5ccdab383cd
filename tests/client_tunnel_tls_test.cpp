// TLS inside the tunnel against a stand-in that is cache and TLS origin in
// one: what the client offers (SNI for names only, ALPN http/1.1, TLS 1.2
// or newer), how the ends of a reply are told apart (TLS's close, a close
// without it after a complete framed reply, a close inside a framed body),
// and the decrypted bytes through every output path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ping_output.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "tls_tunnel_end.h"
#include "wait.h"

namespace {

using nlohmann::json;

// Puts the shared options first, then the test's own, and the URL last. The vector is taken by
// value, so the insertions never reach the caller's copy.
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
    // The rows differ in what goes into the server name and what into the Host line. Port 8443
    // shows in Host but not in the name, the default port 443 is dropped from Host, and an address
    // literal gives an empty server name while IPv6 keeps its brackets in Host.
    for (const row &r : {row{"https://origin.test/x?y", "origin.test", "origin.test"},
                         row{"https://origin.test:8443/x?y", "origin.test", "origin.test:8443"},
                         row{"https://127.0.0.1/x?y", "", "127.0.0.1"},
                         row{"https://[::1]:443/x?y", "", "[::1]"}}) {
        // A fresh end for each row keeps the count of visits below about this row alone.
        tls_tunnel_end end({.reply = reply});
        // The doubled backslash hands the client a backslash and the letter n, not a line feed.
        // The header must then be absent from the request that the end decrypts.
        const client_result result = fetch(end, {"-H", "Proxy-Authorization: Basic x\\n"}, r.url);
        EXPECT_EQ(result.status, 0) << r.url << result.err;
        EXPECT_EQ(result.out, reply) << r.url;
        // The client's exit does not show that the end has recorded the visit, so the test waits
        // for it before looking.
        wait_until([&] { return !end.visits().empty(); });
        const std::vector<tls_tunnel_visit> visits = end.visits();
        // An ASSERT, because the lines after it index visits[0].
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
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The reason after the prefix is left open.
    EXPECT_EQ(r.err.rfind("client: ERROR: TLS with origin.test:443 failed: ", 0), 0u) << r.err;
    wait_until([&] { return !end.visits().empty(); });
    ASSERT_EQ(end.visits().size(), 1u);
    // A failed handshake still counts as a visit. That is what shows the client reached the end
    // and was not stopped earlier.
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

// The client ends a session it read to its end with TLS's close before the
// socket's, whether the reply ended at its framing (-k) or at the origin's
// close; after an end without TLS's close the session has failed and the
// socket closes alone.
TEST(client_tunnel_tls_test, a_complete_reply_is_followed_by_the_clients_tls_close) {
    const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    const std::string unframed = "HTTP/1.0 200 OK\r\n\r\nto the close";
    struct row {
        std::string name, reply;
        bool origin_close_notify;
        std::vector<std::string> options;
        bool client_close_notify;
    };
    const std::vector<row> rows = {
        {"counted", counted, true, {}, true},
        {"counted, -k", counted, true, {"-k"}, true},
        {"counted, no origin close, -k", counted, false, {"-k"}, true},
        {"unframed", unframed, true, {}, true},
        {"unframed, -k", unframed, true, {"-k"}, true},
        {"counted, -J", counted, true, {"-J"}, true},
        {"counted, -D -k", counted, false, {"-D", "-k"}, true},
        {"counted, no origin close", counted, false, {}, false},
        {"unframed, no origin close", unframed, false, {}, false},
    };
    for (const row &r : rows) {
        tls_tunnel_end end({.reply = r.reply, .close_notify = r.origin_close_notify});
        const client_result result = fetch(end, r.options);
        EXPECT_EQ(result.status, 0) << r.name << ": " << result.err;
        wait_until([&] { return !end.visits().empty(); });
        const std::vector<tls_tunnel_visit> visits = end.visits();
        ASSERT_EQ(visits.size(), 1u) << r.name;
        EXPECT_TRUE(visits[0].handshake_done) << r.name;
        EXPECT_EQ(visits[0].client_close_notify, r.client_close_notify) << r.name;
    }
}

// Without -k the reply is what came until the close, past its framing too,
// and with -k it ends at its framing: over TLS as on a plain connection.
TEST(client_tunnel_tls_test, bytes_past_the_framing_reach_standard_output_as_on_a_plain_link) {
    const std::string framed = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    const std::string past = "and what came after it\r\n";
    const std::string sent = framed + past;
    for (const bool close_notify : {true, false}) {
        for (const bool keep_alive : {false, true}) {
            const std::string shown = std::string(close_notify ? "TLS close" : "socket close") +
                                      (keep_alive ? ", -k" : "");
            const std::string expected = keep_alive ? framed : sent;
            const std::vector<std::string> options =
                keep_alive ? std::vector<std::string>{"-k"} : std::vector<std::string>{};
            tls_tunnel_end end({.reply = sent, .close_notify = close_notify});
            const client_result tls = fetch(end, options);
            EXPECT_EQ(tls.status, 0) << shown << ": " << tls.err;
            EXPECT_EQ(tls.out, expected) << shown;

            scripted_cache cache({.reply = sent});
            std::vector<std::string> plain_options = options;
            plain_options.insert(plain_options.end(),
                                 {"-p", std::to_string(cache.port()), "http://origin.test/x"});
            const client_result plain = run_client(plain_options);
            EXPECT_EQ(plain.status, 0) << shown << ": " << plain.err;
            EXPECT_EQ(plain.out, tls.out) << shown;
        }
    }
}

// A certificate the client does not trust fails each exchange of a series
// under -c on its own: every one has its failure line and its JSON object,
// and the series ends with its summary, none having succeeded.
TEST(client_tunnel_tls_test, an_untrusted_certificate_under_c_fails_each_exchange_and_goes_on) {
    const std::string reason =
        X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    const std::string failure = "TLS with origin.test:443 failed: " + reason;
    tls_tunnel_end end({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    const client_result r = run_client({"-C", "-p", std::to_string(end.port()), "-g", "3", "-I",
                                        "0.01", "-c", "-J", "https://origin.test/x"});
    EXPECT_EQ(r.status, 1) << r.err;
    const ping_output out = parse_ping_output(r.err);
    ASSERT_EQ(out.reports.size(), 3u) << r.err;
    for (std::size_t i = 0; i < out.reports.size(); ++i) {
        EXPECT_EQ(out.reports[i].seq, static_cast<long>(i + 1)) << r.err;
        EXPECT_TRUE(out.reports[i].failed) << r.err;
        EXPECT_EQ(out.reports[i].failure, failure) << r.err;
    }
    ASSERT_TRUE(out.failed_of.has_value()) << r.err;
    EXPECT_EQ(*out.failed_of, std::make_pair(3L, 3L));
    std::vector<json> objects;
    std::size_t at = 0;
    for (std::size_t end_of_line = r.out.find('\n'); end_of_line != std::string::npos;
         at = end_of_line + 1, end_of_line = r.out.find('\n', at))
        objects.push_back(json::parse(r.out.substr(at, end_of_line - at)));
    ASSERT_EQ(objects.size(), 4u) << r.out;  // three exchanges and the summary
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(objects[i]["error"], failure) << r.out;
    wait_until([&] { return end.visits().size() == 3; });
    for (const tls_tunnel_visit &visit : end.visits()) EXPECT_FALSE(visit.handshake_done);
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
