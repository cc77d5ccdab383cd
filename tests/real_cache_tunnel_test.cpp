// End to end through a real cache's CONNECT tunnel (Apache Traffic Server)
// to a real TLS origin (nginx) with a test authority's certificates: one
// for the right names, one for a wrong name, one expired; all made by
// scripts/real-cache.sh at start, on loopback, in a private directory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json_lines.h"
#include "run_client.h"
#include "scripted_cache.h"  // wait_until
#include "temp_path.h"
#include "wait.h"

namespace {

using nlohmann::ordered_json;

// Set once by SetUpTestSuite before the first test, and read by the tests for the origin's files
// and the cache's log. It is the argument of the script's stop command and of the removal at the
// end.
std::string directory;
// Filled from KEY=VALUE lines by SetUpTestSuite, so helpers that read it are called inside tests,
// not from static initializers. Looking up an absent key adds it with an empty value, which then
// shows as a URL or option with no port.
std::map<std::string, std::string> env;  // DIR/env

// Lets the system choose a loopback TCP port by binding to port 0, reads the choice back and
// closes the socket, so that a server started by the script can bind the same number.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the whole structure. The port stays 0, which is what asks the system to pick
    // one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    // Replaces the zero port with the one that was bound; without this call the function would
    // return 0.
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string script() { return std::string(SOURCE_DIR) + "/scripts/real-cache.sh"; }

// The cache and the origin are started once for the whole suite, not per test. The tests therefore
// share one transaction log, which keeps growing, and a test that counts log lines has to compare
// with a count taken before its own requests.
class real_cache_tunnel_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char path[] = "/tmp/client-real-tunnel-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        directory = path;
        const std::string command = "bash " + script() + " start " + directory + " " +
                                    std::to_string(free_port()) + " " + std::to_string(free_port());
        // The env file is read only after the script has reported success; a failure ends the
        // setup here and prints the command to run by hand.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream file(directory + "/env");
        for (std::string line; std::getline(file, line);) {
            // Splits at the first equals sign, so a value may hold others: A=b=c gives key A and
            // value b=c. Lines without one are passed over.
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    static void TearDownTestSuite() {
        // Stops the servers before the next command removes the directory they work in.
        std::system(("bash " + script() + " stop " + directory).c_str());
        std::system(("rm -rf " + directory).c_str());
    }
};

// Puts the case's own options first and the URL last. The vector is taken by value, so a caller's
// table row is not changed by the additions. A run is given 30 seconds.
client_result fetch(std::vector<std::string> options, const std::string &url) {
    options.insert(options.end(), {"-C", "-p", env["PROXY_PORT"], url});
    return run_client(options, {.timeout_s = 30});
}

// port_key is a key of env, such as TLS_EXPIRED_PORT, not a port number. An IPv6 host has to come
// with its brackets, because a colon and the port are appended to it directly.
std::string tls_url(const std::string &port_key, const std::string &host = "localhost",
                    const std::string &path = "/static.txt") {
    return "https://" + host + ":" + env[port_key] + path;
}

// Takes what follows the first empty line; the 4 steps over its CR LF CR LF. A reply without one
// gives an empty body, so a comparison with expected content fails instead of substr throwing.
std::string body(const std::string &reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

// Whether the loopback interface has ::1 (IPv6 may be off in containers),
// as the rig decides whether the origin listens there.
bool has_ipv6_loopback() {
    // If the file cannot be opened, the loop below reads nothing and the answer is false.
    std::ifstream interfaces("/proc/net/if_inet6");
    // An entry begins with the address as 32 hexadecimal digits without colons. Searching
    // backwards from position 0 can match at the start of the line and nowhere else.
    for (std::string line; std::getline(interfaces, line);)
        if (line.rfind("00000000000000000000000000000001 ", 0) == 0) return true;
    return false;
}

// The verification text the library gives for `error`, as the message must carry it.
std::string verify_text(long error) { return X509_verify_cert_error_string(error); }

// Inserts at the front, so the added pair comes before the case's options and the URL that fetch
// appends stays last.
std::vector<std::string> with_ca(std::vector<std::string> options) {
    options.insert(options.begin(), {"--cacert", env["CA_FILE"]});
    return options;
}

TEST_F(real_cache_tunnel_test, fetches_through_the_tunnel_byte_for_byte) {
    const std::string large = file_content(directory + "/www/large.bin");
    // Checked before any fetch: a missing or short file would leave the comparisons below with
    // little or nothing to prove.
    ASSERT_EQ(large.size(), 300000u);
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{}, {"-k"}, {"-k", "-m", "GET", "-r"}}) {
        const client_result r =
            fetch(with_ca(options), tls_url("TLS_PORT", "localhost", "/large.bin"));
        const std::string shown = options.empty() ? "plain" : options[0];
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(r.err, "") << shown;
        EXPECT_EQ(status_line(r.out), "HTTP/1.1 200 OK") << shown;
        // Compares inside EXPECT_TRUE so that a mismatch prints the size of the output and not two
        // bodies of 300000 bytes.
        EXPECT_TRUE(body(r.out) == large) << shown << ": " << r.out.size() << " bytes";
    }
}

TEST_F(real_cache_tunnel_test, the_certificate_and_the_name_are_checked) {
    // The joined form keeps option and value in one element, so a row can list it as a single
    // option.
    const std::string ca = "--cacert=" + env["CA_FILE"];
    struct row {
        std::vector<std::string> options;
        std::string port_key, host;
        std::string failure;  // empty: the fetch succeeds
    };
    // The wrong-name certificate is asked for by host name and by address, since the two fail with
    // different verification errors. The first two rows differ in the authority alone, and the
    // --insecure rows show that the same wrong-name and expired certificates are then accepted.
    const std::vector<row> rows = {
        {{ca}, "TLS_PORT", "localhost", ""},
        {{}, "TLS_PORT", "localhost", verify_text(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
        {{ca}, "TLS_WRONG_NAME_PORT", "localhost", verify_text(X509_V_ERR_HOSTNAME_MISMATCH)},
        {{ca}, "TLS_WRONG_NAME_PORT", "127.0.0.1", verify_text(X509_V_ERR_IP_ADDRESS_MISMATCH)},
        {{ca}, "TLS_EXPIRED_PORT", "localhost", verify_text(X509_V_ERR_CERT_HAS_EXPIRED)},
        {{"--insecure"}, "TLS_WRONG_NAME_PORT", "localhost", ""},
        {{"--insecure"}, "TLS_EXPIRED_PORT", "localhost", ""},
        {{"--insecure", ca}, "TLS_PORT", "localhost", ""},
    };
    for (const row &r : rows) {
        const std::string url = tls_url(r.port_key, r.host);
        const client_result result = fetch(r.options, url);
        const std::string shown = url + (r.options.empty() ? "" : " " + r.options[0]);
        if (r.failure.empty()) {
            EXPECT_EQ(result.status, 0) << shown << result.err;
            EXPECT_EQ(body(result.out), "hello from the origin\n") << shown;
            continue;
        }
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(result.out, "") << shown;
        // The whole of standard error is compared, so a second message or a missing line end fails
        // too. Together with the empty output above, it shows that no part of a reply was printed
        // before verification failed.
        EXPECT_EQ(result.err, "client: ERROR: TLS with " + r.host + ":" + env[r.port_key] +
                                  " failed: " + r.failure + "\n")
            << shown;
    }
}

TEST_F(real_cache_tunnel_test, an_ipv6_literal_is_verified_as_an_address) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no ::1 on this machine";
    // The authority is given and --insecure is not, so success means that the certificate was
    // accepted for ::1 itself.
    const client_result r = fetch({"--cacert", env["CA_FILE"]}, tls_url("TLS_PORT", "[::1]"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(r.out), "hello from the origin\n");
}

TEST_F(real_cache_tunnel_test, a_port_the_cache_does_not_tunnel_to_is_refused) {
    const std::string port = env["ORIGIN_PORT"];
    // No authority is passed: the refusal comes from the cache, before any TLS begins.
    const client_result r = fetch({}, "https://localhost:" + port + "/static.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The port consists of digits, so it can go into the pattern unescaped. Any 4xx code with a
    // non-empty reason is accepted, as the exact code is the cache's choice.
    const std::regex refused("client: ERROR: Cannot tunnel to localhost:" + port +
                             R"(: the cache answered 4\d\d [^\r\n]+\n)");
    EXPECT_TRUE(std::regex_match(r.err, refused)) << r.err;
}

// Holds one capture group, so the five uses in the pattern below become m[1] to m[5] in the order
// of the hops. Another group added to that pattern would shift them.
const std::string ms = R"((\d+\.\d{3}) ms)";

TEST_F(real_cache_tunnel_test, details_time_each_hop_in_order) {
    const client_result r =
        fetch({"-g", "1", "-D", "--cacert", env["CA_FILE"]}, tls_url("TLS_PORT"));
    EXPECT_EQ(r.status, 0) << r.err;
    // The rate may carry a minus sign. The last part is [\s\S]* because a dot does not match line
    // ends and further lines follow this one.
    const std::regex line(R"(.*\[1\]: \d+\.\d{3} secs, -?\d+\.\d{6} KB/s; connect )" + ms +
                          ", tunnel " + ms + ", tls " + ms + ", first byte " + ms + ", total " +
                          ms + R"(, HTTP 200, cache -\n[\s\S]*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, line)) << r.err;
    // The times count from a common start and do not measure the hops separately, so each must be
    // at least the one before: connect 0.210, tunnel 0.540, tls 1.900 passes. Equal values pass,
    // since rounding to three decimals can make them so.
    double previous = 0;
    for (std::size_t i = 1; i <= 5; ++i) {
        const double value = std::stod(m[i].str());
        EXPECT_LE(previous, value) << i << ": " << r.err;
        previous = value;
    }
}

// The tunnels the cache opened, as its transaction log tells once it is
// written: one CONNECT line each.
int logged_tunnels(const std::string &authority) {
    // The cache's binary transaction log, whatever its configuration names it.
    const std::string command = "traffic_logcat " + directory +
                                "/log/*.blog 2>/dev/null | grep -c ' CONNECT " + authority + "/ '";
    // grep -c prints 0 but exits with failure when nothing matches, so the count is taken from the
    // output and the exit status is ignored. A log that does not exist yet also counts as 0; -1 is
    // kept for a shell that could not be started.
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int count = 0;
    if (std::fscanf(pipe, "%d", &count) != 1) count = 0;
    pclose(pipe);
    return count;
}

// Over one kept connection the tunnel and TLS are set up once: the cache
// logs one tunnel for the series, and three without -Q. (The origin is
// named by its address, verified as such, here only.)
TEST_F(real_cache_tunnel_test, a_kept_connection_carries_the_series_in_one_tunnel) {
    const std::string authority = "127.0.0.1:" + env["TLS_PORT"];
    const std::string url = "https://" + authority + "/static.txt";
    const std::vector<std::string> options = {"-g", "3",        "-I",          "0.05",
                                              "-J", "--cacert", env["CA_FILE"]};
    struct row {
        bool keep;
        std::vector<bool> reused;
        int tunnels;
    };
    for (const row &r : {row{true, {false, true, true}, 1}, row{false, {false, false, false}, 3}}) {
        const int before = logged_tunnels(authority);
        std::vector<std::string> arguments = options;
        if (r.keep) arguments.push_back("-Q");
        const client_result result = fetch(arguments, url);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<ordered_json> objects = json_lines<ordered_json>(result.out);
        ASSERT_EQ(objects.size(), 4u) << result.out;
        for (std::size_t i = 0; i < 3; ++i) {
            const ordered_json &o = objects[i];
            EXPECT_TRUE(o["error"].is_null()) << i;
            EXPECT_EQ(o["status"], 200) << i;
            EXPECT_EQ(o.contains("reused"), r.keep);
            if (r.keep) {
                EXPECT_EQ(o["reused"], r.reused[i]) << i;
            }
            for (const char *hop : {"connect", "tunnel", "tls"})
                EXPECT_EQ(o[hop].is_null(), r.reused[i]) << hop << " " << i;
            if (!r.reused[i]) {
                EXPECT_LE(o["connect"].get<double>(), o["tunnel"].get<double>());
                EXPECT_LE(o["tunnel"].get<double>(), o["tls"].get<double>());
                EXPECT_LE(o["tls"].get<double>(), o["first_byte"].get<double>());
            }
        }
        wait_until([&] { return logged_tunnels(authority) >= before + r.tunnels; });
        EXPECT_EQ(logged_tunnels(authority), before + r.tunnels) << (r.keep ? "-Q" : "no -Q");
    }
}

// How many requests for `target` the origin logged.
int origin_requests(const std::string &target) {
    std::ifstream log(directory + "/log/origin-access.log");
    int count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("\"GET " + target + " HTTP/1.1\"") != std::string::npos) ++count;
    return count;
}

// Load mode through the cache's tunnels to the TLS origin: each kept
// connection one tunnel and one handshake, every request at the origin.
TEST_F(real_cache_tunnel_test, a_load_run_keeps_one_tunnel_per_connection) {
    const std::string authority = "127.0.0.1:" + env["TLS_PORT"];
    const std::string target = "/static.txt?load=" + std::to_string(getpid());
    const int before = logged_tunnels(authority);
    const client_result r = fetch({"--cacert", env["CA_FILE"], "--rate", "200", "--requests", "100",
                                   "--connections", "4", "-J"},
                                  "https://" + authority + target);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ordered_json> objects = json_lines<ordered_json>(r.out);
    ASSERT_FALSE(objects.empty());
    const ordered_json &s = objects.back();
    EXPECT_EQ(s["type"], "load_summary");
    EXPECT_EQ(s["replies"], 100) << r.err;
    EXPECT_EQ(s["failed"], 0) << r.err;
    EXPECT_EQ(s["status"]["2xx"], 100);
    const int opened = s["connections_opened"].get<int>();
    EXPECT_GE(opened, 1);
    EXPECT_LE(opened, 4);
    EXPECT_EQ(origin_requests(target), 100);
    wait_until([&] { return logged_tunnels(authority) >= before + opened; });
    EXPECT_EQ(logged_tunnels(authority), before + opened);
}

}  // namespace
