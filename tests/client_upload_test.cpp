// The upload file as the body of every exchange.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "fed_pipe.h"
#include "ping_output.h"
#include "ports.h"
#include "random_bytes.h"
#include "read_all.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

// Carries no length, so the end of the connection is what ends this reply.
const std::string ok_reply = "HTTP/1.0 201 Created\r\n\r\n";

TEST(client_upload_test, file_is_sent_whole_after_the_head) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{5120}, std::size_t{3 * 1024 * 1024 + 5}}) {
        const std::string body = random_bytes(size);
        const temp_file file(body);
        scripted_cache cache({.reply = ok_reply});
        const client_result r = run_client(
            {"-m", "PUT", "-P", file.path(), "-p", std::to_string(cache.port()), "http://e/f"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, ok_reply);
        ASSERT_EQ(cache.received().size(), 1u);
        const std::string expected =
            "PUT http://e/f HTTP/1.0\r\nContent-length: " + std::to_string(size) +
            "\r\nAccept: */*\r\n\r\n" + body;
        EXPECT_TRUE(cache.received()[0] == expected) << "size " << size;
    }
}

TEST(client_upload_test, every_ping_exchange_sends_the_file_from_its_start) {
    const std::string body = random_bytes(70000);
    const temp_file file(body);
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_client({"-g", "2", "-P", file.path(), "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 2u);
    for (const std::string &request : cache.received()) {
        EXPECT_TRUE(request ==
                    "GET u HTTP/1.0\r\nContent-length: 70000\r\nAccept: */*\r\n\r\n" + body);
    }
}

TEST(client_upload_test, a_fifo_as_upload_is_sent_with_its_true_length) {
    const temp_dir dir;
    const std::string fifo = dir.path() + "/body";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string body = random_bytes(200000);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        write_all(fd, body);
        close(fd);
    });
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client({"-P", fifo, "-p", std::to_string(cache.port()), "u"});
    writer.join();
    cache.wait_idle();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_TRUE(cache.received()[0] ==
                "GET u HTTP/1.0\r\nContent-length: 200000\r\nAccept: */*\r\n\r\n" + body)
        << cache.received()[0].size() << " " << r.err;
}

TEST(client_upload_test, upload_on_descriptor_0_still_counts_as_open) {
    const temp_file file("abc");
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client({"-P", file.path(), "-p", std::to_string(cache.port()), "u"},
                                       {.close_stdin = true});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0], "GET u HTTP/1.0\r\nContent-length: 3\r\nAccept: */*\r\n\r\nabc");
}

TEST(client_upload_test, content_length_of_a_file_beyond_2_gib_is_exact) {
    const temp_file file;
    ASSERT_EQ(truncate(file.path().c_str(), (1LL << 31) + 5), 0);  // sparse: takes no space
    // The cache takes the head only and answers; the client's upload then fails.
    scripted_cache cache({.reply = ok_reply, .close_after_body = 0});
    const client_result r =
        run_client({"-P", file.path(), "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(cache.received().size(), 1u);
    const std::string head = "GET u HTTP/1.0\r\nContent-length: 2147483653\r\nAccept: */*\r\n\r\n";
    EXPECT_EQ(cache.received()[0].substr(0, head.size()), head);
}

TEST(client_upload_test, cache_closing_mid_upload_is_reported_and_the_run_goes_on) {
    const temp_file file(random_bytes(16 * 1024 * 1024));
    scripted_cache cache({.reply = "", .close_after_body = 1000});
    const client_result r =
        run_client({"-P", file.path(), "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The reset shows as a broken pipe or as a reset connection, depending on
    // which write meets it first.
    EXPECT_TRUE(r.err == "SIGPIPE received.\nclient: ERROR: Cannot send file.\n" ||
                r.err == "client: ERROR: Cannot send file.\n")
        << r.err;
}

// Runs the client with `content` arriving through a pipe on standard input. The setup is a copy,
// and whatever stdin_fd the caller gave is replaced.
client_result run_with_stdin(const std::string &content, const std::vector<std::string> &args,
                             client_setup setup = {}) {
    fed_pipe source(content);
    setup.stdin_fd = source.read_end;
    client_process p = start_client(args, setup);
    // Must come after the start, which needs the descriptor, and before the wait. If this process
    // kept a read end, a client that quit early would leave the writer blocked on a full pipe.
    source.release_read_end();
    return finish_client(p);
}

// The head expected from the arguments of put_args: the method, the bare "u" as target and the
// declared length.
std::string put_head(std::size_t length) {
    return "PUT u HTTP/1.0\r\nContent-length: " + std::to_string(length) +
           "\r\nAccept: */*\r\n\r\n";
}

// Appends the fixed arguments behind the test's own options, which keeps the URL "u" last.
std::vector<std::string> put_args(const scripted_cache &cache, const std::string &path,
                                  std::vector<std::string> options = {}) {
    options.insert(options.end(),
                   {"-m", "PUT", "-P", path, "-p", std::to_string(cache.port()), "u"});
    return options;
}

// A directory that cannot be opened counts as not empty, so a missing one cannot pass for a clean
// result. The entries "." and ".." are always listed and are not counted.
bool directory_is_empty(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    int entries = 0;
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++entries;
    }
    closedir(dir);
    return entries == 0;
}

TEST(client_upload_test, standard_input_pipe_is_sent_with_its_length) {
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_with_stdin("hi", put_args(cache, "/dev/stdin"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ok_reply);
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0], put_head(2) + "hi");
}

// A pipe can be read once, so the second exchange can have a body only if the bytes were kept and
// are read again from their start.
TEST(client_upload_test, a_spooled_pipe_is_sent_whole_by_every_ping_exchange) {
    const std::string body = random_bytes(300000);
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_with_stdin(body, put_args(cache, "/dev/stdin", {"-g", "2", "-I", "1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 2u);
    for (const std::string &request : cache.received())
        EXPECT_TRUE(request == put_head(body.size()) + body) << request.size();
}

// The device reports its end at the first read, which gives an empty spool and a declared length
// of 0.
TEST(client_upload_test, a_device_is_spooled_too) {
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client(put_args(cache, "/dev/null"));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0], put_head(0));
}

// Both rounds must give the same request: the fault variable makes splice fail in the second, and
// the client has to fall back without losing or repeating a byte of the 3 MiB + 7.
TEST(client_upload_test, a_pipe_is_spooled_whole_in_the_kernel_and_through_the_buffer) {
    // Several of the kernel's moves, and where the kernel refuses to splice
    // from the pipe, the same bytes through the buffer.
    const std::string body = random_bytes(3 * 1024 * 1024 + 7);
    for (const bool refused : {false, true}) {
        scripted_cache cache({.reply = ok_reply});
        const client_setup setup = {.environment = refused
                                                       ? with_faults({"FAULT_SPLICE_EINVAL=all"})
                                                       : std::vector<std::string>{}};
        const client_result r = run_with_stdin(body, put_args(cache, "/dev/stdin"), setup);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(cache.received().size(), 1u);
        EXPECT_TRUE(cache.received()[0] == put_head(body.size()) + body) << "refused " << refused;
    }
}

// A variable set to nothing differs from one that is unset: getenv gives an empty string, not
// null. A test for null alone would take the empty string as the directory.
TEST(client_upload_test, an_empty_tmpdir_spools_in_tmp) {
    const std::string body = random_bytes(2000);
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_with_stdin(body, put_args(cache, "/dev/stdin"), {.environment = {"TMPDIR="}});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_TRUE(cache.received()[0] == put_head(body.size()) + body);
}

TEST(client_upload_test, the_spool_leaves_no_file_behind) {
    // Also where the file system has no unnamed files and a named one is
    // removed at once.
    for (bool named : {false, true}) {
        const temp_dir dir;
        std::vector<std::string> environment = {"TMPDIR=" + dir.path()};
        if (named)
            environment = with_faults({"TMPDIR=" + dir.path(), "FAULT_TMPFILE_EOPNOTSUPP=1"});
        const std::string body = random_bytes(5000);
        scripted_cache cache({.reply = ok_reply});
        const client_result r =
            run_with_stdin(body, put_args(cache, "/dev/stdin"), {.environment = environment});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(cache.received().size(), 1u);
        EXPECT_TRUE(cache.received()[0] == put_head(body.size()) + body) << "named " << named;
        EXPECT_TRUE(directory_is_empty(dir.path())) << "named " << named;
    }
}

// The upload is read in full before any connection is made, so a source that cannot be spooled
// costs the cache nothing. The limit is inclusive: 100000 bytes pass and 100001 are refused.
// /dev/zero never ends, so that row finishes only if the client stops reading at the limit and
// does not look for the end first.
TEST(client_upload_test, spool_limit_and_failures_stop_the_run_before_connecting) {
    const std::string missing = "TMPDIR=/nonexistent-client-spool-dir";
    struct row {
        const char *name;
        std::string binary;
        std::string path;     // the upload file; /dev/stdin reads `content`
        std::string content;  // fed through a pipe
        std::vector<std::string> environment;
        std::string message;  // empty: the upload goes through
    };
    const row rows[] = {
        {"no spool directory",
         {},
         "/dev/stdin",
         "hi",
         {missing},
         std::string("client: ERROR: cannot spool upload file /dev/stdin: ") +
             std::strerror(ENOENT) + "\n"},
        {"exactly the limit", SMALL_SPOOL_CLIENT_PATH, "/dev/stdin", random_bytes(100000), {}, ""},
        {"one byte over the limit",
         SMALL_SPOOL_CLIENT_PATH,
         "/dev/stdin",
         random_bytes(100001),
         {},
         "client: ERROR: upload file /dev/stdin is larger than 100000 bytes.\n"},
        {"endless source",
         SMALL_SPOOL_CLIENT_PATH,
         "/dev/zero",
         "",
         {},
         "client: ERROR: upload file /dev/zero is larger than 100000 bytes.\n"},
    };
    for (const row &c : rows) {
        scripted_cache cache({.reply = ok_reply});
        // All rows take this route, also the one reading /dev/zero. Its content is empty, so the
        // pipe is closed at once.
        const client_result r = run_with_stdin(c.content, put_args(cache, c.path),
                                               {.binary = c.binary, .environment = c.environment});
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << r.err;
            ASSERT_EQ(cache.received().size(), 1u) << c.name;
            EXPECT_TRUE(cache.received()[0] == put_head(c.content.size()) + c.content) << c.name;
            // The row that goes through is done here; what follows holds for refused uploads.
            continue;
        }
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // No connection at all: the failure must be found before the client turns to the cache.
        EXPECT_EQ(cache.connections(), 0) << c.name;
    }
}

TEST(client_upload_test, a_directory_is_reported_like_a_file_that_cannot_be_opened) {
    const temp_dir dir;
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client(put_args(cache, dir.path()));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string("client: can't open file ((21) ") + std::strerror(EISDIR) + ")\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cache.connections(), 0);
}

TEST(client_upload_test, a_broken_standard_error_does_not_hold_up_the_run) {
    // Each case writes to standard error: the verbose echo, or the notice
    // and message of an upload the cache cut short.
    const std::string body = random_bytes(4 * 1024 * 1024);
    const temp_file file(body);
    struct row {
        const char *name;
        std::vector<std::string> options;
        cache_script script;
        std::string out;
    };
    const row rows[] = {
        {"verbose echo", {"-v"}, {.reply = ok_reply}, ok_reply},
        {"upload cut short", {}, {.reply = "", .close_after_body = 1000}, ""},
    };
    for (const row &c : rows) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);  // nobody reads standard error
        scripted_cache cache(c.script);
        const client_result r = run_client(put_args(cache, file.path(), c.options),
                                           {.timeout_s = 20, .stderr_fd = ends[1]});
        close(ends[1]);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        cache.wait_idle();
        ASSERT_EQ(cache.received().size(), 1u) << c.name;
        const std::string request = cache.received()[0];
        if (c.script.close_after_body < 0) {
            EXPECT_TRUE(request == put_head(body.size()) + body) << c.name;
        } else {
            const std::string sent = put_head(body.size()) + body;
            EXPECT_GE(request.size(), put_head(body.size()).size() + 1000) << c.name;
            EXPECT_TRUE(sent.compare(0, request.size(), request) == 0) << c.name;
        }
    }
}

// A file found shorter than the head declared, as when it shrinks during the
// upload: the tool ends its side of the connection, so the cache, no longer
// waiting for the rest, answers at once.
TEST(client_upload_test, a_file_that_shrinks_ends_the_body_and_the_answer_is_read) {
    const std::string body = random_bytes(3 * 1024 * 1024);
    const temp_file file(body);
    constexpr long kept = 1'500'000;
    scripted_cache cache({.reply = ok_reply, .answer_short_body = true});
    const client_result r = run_client(
        {"-T", "5", "-m", "PUT", "-P", file.path(), "-p", std::to_string(cache.port()), "u"},
        {.environment = with_faults({"FAULT_SENDFILE_SHRINK_AFTER=" + std::to_string(kept)})});
    EXPECT_EQ(r.signal, 0) << "waited for an answer the cache could not give";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "client: ERROR: Cannot send file.\n");
    EXPECT_EQ(r.out, ok_reply);
    ASSERT_EQ(cache.received().size(), 1u);
    const std::string head = "PUT u HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                             "\r\nAccept: */*\r\n\r\n";
    EXPECT_TRUE(cache.received()[0] == head + body.substr(0, kept)) << cache.received()[0].size();
}

TEST(client_upload_test, one_broken_pipe_gives_one_notice) {
    const std::string notice = "SIGPIPE received.\nclient: ERROR: Cannot send file.\n";
    const std::string reset = "client: ERROR: Cannot send file.\n";
    constexpr long break_at = 1500000;  // inside the second sendfile call
    struct row {
        const char *name;
        bool from_pipe;
        std::vector<std::string> faults;
        long close_after_body;
        bool exact;  // the pipe breaks where the fault says: the notice is certain
    };
    const row rows[] = {
        {"file, pipe breaks inside a sendfile call",
         false,
         {"FAULT_SENDFILE_BREAK_AFTER=" + std::to_string(break_at)},
         break_at,
         true},
        {"spooled pipe, pipe breaks inside a sendfile call",
         true,
         {"FAULT_SENDFILE_BREAK_AFTER=" + std::to_string(break_at)},
         break_at,
         true},
        {"file through the buffer, cache resets", false, {"FAULT_SENDFILE_EINVAL=1"}, 1000, false},
        {"spooled pipe, cache resets", true, {}, 1000, false},
    };
    // More than the socket buffers take, so a reset meets the upload.
    const std::string body = random_bytes(16 * 1024 * 1024);
    const temp_file file(body);
    for (const row &c : rows) {
        scripted_cache cache({.reply = "", .close_after_body = c.close_after_body});
        const std::vector<std::string> args =
            put_args(cache, c.from_pipe ? "/dev/stdin" : file.path());
        const client_setup setup = {.environment = with_faults(c.faults)};
        const client_result r =
            c.from_pipe ? run_with_stdin(body, args, setup) : run_client(args, setup);
        EXPECT_EQ(r.status, 0) << c.name;
        if (c.exact) {
            EXPECT_EQ(r.err, notice) << c.name;
            cache.wait_idle();
            ASSERT_EQ(cache.received().size(), 1u) << c.name;
            EXPECT_TRUE(cache.received()[0] == put_head(body.size()) + body.substr(0, break_at))
                << c.name << ": " << cache.received()[0].size();
        } else {
            // A reset met first reads as a failed write with no broken pipe.
            EXPECT_TRUE(r.err == notice || r.err == reset) << c.name << ": " << r.err;
        }
    }
}

TEST(client_upload_test, the_body_is_the_length_the_head_declared) {
    // The file changes between the two exchanges of a ping run: the second
    // still declares the size taken at start and sends exactly that, or
    // reports the file that ended sooner.
    const std::string body = random_bytes(5000);
    struct row {
        const char *name;
        std::function<void(const std::string &)> change;
        std::string second_body;
        std::string err_line;  // besides the ping reports
    };
    const row rows[] = {
        {"grew",
         [](const std::string &path) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(write(fd, "MORE", 4), 4);
             close(fd);
         },
         body, ""},
        {"shrank", [](const std::string &path) { EXPECT_EQ(truncate(path.c_str(), 2000), 0); },
         body.substr(0, 2000), "client: ERROR: Cannot send file."},
    };
    for (const auto &[c, buffered] : {std::pair{rows[0], false}, std::pair{rows[1], false},
                                      std::pair{rows[0], true}, std::pair{rows[1], true}}) {
        const std::string name = std::string(c.name) + (buffered ? ", through the buffer" : "");
        const temp_file file(body);
        // The cache answers at once, then records whatever the client sends.
        scripted_cache cache({.reply = ok_reply, .read_body = false});
        client_process p =
            start_client(put_args(cache, file.path(), {"-g", "2", "-I", "3"}),
                         {.environment = buffered ? with_faults({"FAULT_SENDFILE_EINVAL=1"})
                                                  : std::vector<std::string>{}});
        wait_until([&] { return cache.finished() >= 1; });
        c.change(file.path());
        const long changed_at = now_ms();
        const client_result r = finish_client(p);
        EXPECT_EQ(r.status, 0) << name << r.err;
        cache.wait_idle();
        const std::vector<std::string> requests = cache.received();
        ASSERT_EQ(requests.size(), 2u) << name;
        ASSERT_LT(changed_at, cache.accept_times_ms()[1]) << name << ": changed too late";
        EXPECT_TRUE(requests[0] == put_head(5000) + body) << name;
        EXPECT_TRUE(requests[1] == put_head(5000) + c.second_body)
            << name << ": " << requests[1].size();
        EXPECT_EQ(parse_ping_output(r.err).other_lines, c.err_line.empty()
                                                            ? std::vector<std::string>{}
                                                            : std::vector<std::string>{c.err_line})
            << name << ": " << r.err;
    }
}

}  // namespace

namespace {

// A cache that takes the connection and reads nothing: the upload, larger
// than the socket buffers, blocks its sender mid-file.
struct deaf_cache {
    int port = 0;
    int fd = listen_unaccepted(port);
    // Room in the queue for each exchange's connection (Linux takes a new backlog).
    deaf_cache() { listen(fd, 8); }
    deaf_cache(const deaf_cache &) = delete;
    deaf_cache &operator=(const deaf_cache &) = delete;
    ~deaf_cache() { close(fd); }
};

// The sendfile path, and the buffered one it falls back to.
const std::vector<std::pair<std::string, std::vector<std::string>>> upload_paths = {
    {"sendfile", {}}, {"buffered", with_faults({"FAULT_SENDFILE_EINVAL=1"})}};

TEST(client_upload_test, an_interrupt_during_a_blocked_upload_ends_the_series_with_its_summary) {
    const temp_file file(random_bytes(32 * 1024 * 1024));
    for (const auto &[name, environment] : upload_paths) {
        const deaf_cache cache;
        client_setup setup{.environment = environment};
        setup.timeout_s = 30;
        client_process p = start_client(
            {"-g", "3", "-T", "5", "-J", "-P", file.path(), "-p", std::to_string(cache.port), "u"},
            setup);
        // Blocked in the send, well before the limit.
        ASSERT_TRUE(wait_until([&] { return in_sleep(p.pid) || has_exited(p.pid); })) << name;
        kill(p.pid, SIGINT);
        const client_result r = finish_client(p);
        EXPECT_EQ(r.signal, 0) << name << r.err;
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "Interrupted.\n") << name;
        // The summary of no exchange completed: the send was not waited out.
        EXPECT_EQ(r.out.substr(0, 35), R"({"type":"summary","count":0,"ok":0,)") << name << r.out;
    }
}

TEST(client_upload_test, with_c_an_upload_nobody_reads_ends_each_exchange_at_the_limit) {
    const temp_file file(random_bytes(32 * 1024 * 1024));
    for (const auto &[name, environment] : upload_paths) {
        const deaf_cache cache;
        client_setup setup{.environment = environment};
        setup.timeout_s = 30;
        const auto began = std::chrono::steady_clock::now();
        const client_result r = run_client({"-c", "-g", "2", "-I", "0.01", "-T", "1", "-P",
                                            file.path(), "-p", std::to_string(cache.port), "u"},
                                           setup);
        EXPECT_EQ(r.signal, 0) << name << r.err;
        EXPECT_EQ(r.status, 1) << name << r.err;
        const ping_output err = parse_ping_output(r.err);
        ASSERT_EQ(err.reports.size(), 2u) << name << r.err;
        for (const auto &report : err.reports) {
            EXPECT_TRUE(report.failed) << name;
            EXPECT_EQ(report.failure, std::strerror(ETIMEDOUT)) << name;
        }
        EXPECT_EQ(err.failed_of, std::make_pair(2L, 2L)) << name << r.err;
        // Each exchange ends once its wait reaches the limit (1 s and the
        // timer's slack), not after another wait begun when the signal cut a
        // send short: well under 2.5 limits each.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        EXPECT_LT(took.count(), 2 * 2500) << name;
    }
}

}  // namespace
