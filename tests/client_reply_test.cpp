// The reply reaches standard output byte for byte, whatever standard output is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fault_injection.h"
#include "random_bytes.h"
#include "read_all.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "temp_path.h"
#include "wait.h"

namespace {

// The length is taken from the body, so a client that keeps the connection alive can find the end
// without a close.
std::string http_reply(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads `fd` on a thread until it ends; the bytes.
struct drain {
    std::string bytes;
    std::thread thread;
    explicit drain(int fd) : thread([this, fd] { bytes = read_all(fd); }) {}
    std::string finish() {
        thread.join();
        return bytes;
    }
};

// These differ in what the kernel lets a program do with them. On Linux, for example, splice
// refuses a file opened for appending, so append_file needs another way to copy than file does.
enum class sink { pipe, file, append_file, terminal, socket };

// Runs the client with standard output of the given kind; what it wrote there.
std::string run_into(sink kind, const std::vector<std::string> &args, client_result &result,
                     const std::string &binary = {},
                     const std::vector<std::string> &environment = {}) {
    if (kind == sink::pipe) {
        result = run_client(args, {.binary = binary, .environment = environment});
        return result.out;
    }
    if (kind == sink::file || kind == sink::append_file) {
        const temp_file output(kind == sink::append_file ? "previous\n" : "");
        const int fd =
            open(output.path().c_str(), O_WRONLY | (kind == sink::append_file ? O_APPEND : 0));
        result = run_client(args, {.binary = binary, .stdout_fd = fd, .environment = environment});
        close(fd);
        std::string content = file_content(output.path());
        if (kind == sink::append_file) {
            EXPECT_EQ(content.substr(0, 9), "previous\n");
            content.erase(0, 9);
        }
        return content;
    }
    int ends[2];
    if (kind == sink::terminal) {
        ends[0] = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(ends[0]);
        unlockpt(ends[0]);
        ends[1] = open(ptsname(ends[0]), O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(ends[1], &raw);
        cfmakeraw(&raw);
        tcsetattr(ends[1], TCSANOW, &raw);
    } else {
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    }
    drain reader(ends[0]);
    result = run_client(args, {.binary = binary, .stdout_fd = ends[1], .environment = environment});
    if (kind == sink::terminal) {
        // The terminal has no end of file: wait for what is in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(ends[1]);
        // Closing the last slave descriptor makes reads of the master fail.
    } else {
        close(ends[1]);
    }
    std::string bytes = reader.finish();
    close(ends[0]);
    return bytes;
}

constexpr sink all_sinks[] = {sink::pipe, sink::file, sink::append_file, sink::terminal,
                              sink::socket};

TEST(client_reply_test, large_reply_is_copied_whole_to_every_kind_of_output) {
    // The odd 17 bytes keep the size from being a multiple of any buffer, so a mistake in the
    // last, partly filled step shows.
    const std::string reply = http_reply(random_bytes(3 * 1024 * 1024 + 17));
    for (sink kind : all_sinks) {
        for (bool keep_alive : {false, true}) {
            // Without -k the cache's close ends the reply. With it the connection stays open, and
            // the client has to stop at Content-Length.
            scripted_cache cache({.reply = reply, .keep_open = keep_alive});
            std::vector<std::string> args = {"-p", std::to_string(cache.port()), "http://e/big"};
            if (keep_alive) args.insert(args.begin(), "-k");
            client_result r;
            const std::string out = run_into(kind, args, r);
            EXPECT_EQ(r.status, 0) << static_cast<int>(kind) << r.err;
            EXPECT_EQ(r.err, "");
            // Comparing inside EXPECT_TRUE keeps megabytes of binary out of the log on a failure;
            // the sizes are printed instead.
            EXPECT_TRUE(out == reply)
                << "sink " << static_cast<int>(kind) << " keep-alive " << keep_alive << ": "
                << out.size() << " of " << reply.size() << " bytes";
        }
    }
}

TEST(client_reply_test, explained_reply_is_copied_whole_to_every_kind_of_output) {
    // Its first bytes are kept for the explain lines, through the buffer;
    // the kernel moves the rest.
    const std::string body = random_bytes(1024 * 1024 + 5, 11);
    const std::string reply =
        "HTTP/1.1 200 OK\r\nAge: 7\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    for (sink kind : all_sinks) {
        for (bool keep_alive : {false, true}) {
            scripted_cache cache({.reply = reply, .keep_open = keep_alive});
            std::vector<std::string> args = {"-E", "-p", std::to_string(cache.port()), "u"};
            if (keep_alive) args.insert(args.begin(), "-k");
            client_result r;
            const std::string out = run_into(kind, args, r);
            EXPECT_EQ(r.status, 0) << static_cast<int>(kind) << r.err;
            // The default cache, localhost, is looked up: its time comes last.
            EXPECT_TRUE(std::regex_match(
                r.err, std::regex("status: 200 OK\ncache: unknown\nage: 7 s\nttl: -\n"
                                  "resolve: [0-9]+\\.[0-9]{3} ms\n")))
                << r.err;
            EXPECT_TRUE(out == reply)
                << "sink " << static_cast<int>(kind) << " keep-alive " << keep_alive << ": "
                << out.size() << " of " << reply.size() << " bytes";
        }
    }
}

TEST(client_reply_test, short_writes_and_refused_splices_still_copy_every_byte) {
    const std::string reply = http_reply(random_bytes(300000, 13));
    struct row {
        const char *name;
        sink kind;
        std::vector<std::string> faults;
    };
    // The faults force the slower ways of copying. The reply is 300,043 bytes with its head, so
    // writes of 3 bytes take more than 100,000 calls, and a loop that lost or repeated the rest of
    // a short write would give a different text.
    const row rows[] = {
        {"socket, writes of 3 bytes", sink::socket, {"FAULT_WRITE_CAP=3"}},
        {"terminal, writes of 3 bytes", sink::terminal, {"FAULT_WRITE_CAP=3"}},
        {"pipe, splice refused", sink::pipe, {"FAULT_SPLICE_EINVAL=all"}},
        {"pipe, splice refused, writes of 3 bytes",
         sink::pipe,
         {"FAULT_SPLICE_EINVAL=all", "FAULT_WRITE_CAP=3"}},
        {"file, splice refused", sink::file, {"FAULT_SPLICE_EINVAL=all"}},
        // The relay pipe takes the bytes, then cannot pass them on.
        {"file, relay refused, writes of 3 bytes",
         sink::file,
         {"FAULT_SPLICE_EINVAL=stdout", "FAULT_WRITE_CAP=3"}},
    };
    for (const row &c : rows) {
        for (bool keep_alive : {false, true}) {
            scripted_cache cache({.reply = reply, .keep_open = keep_alive});
            std::vector<std::string> args = {"-p", std::to_string(cache.port()), "u"};
            if (keep_alive) args.insert(args.begin(), "-k");
            client_result r;
            const std::string out = run_into(c.kind, args, r, {}, with_faults(c.faults));
            EXPECT_EQ(r.status, 0) << c.name << r.err;
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_TRUE(out == reply) << c.name << " keep-alive " << keep_alive << ": "
                                      << out.size() << " of " << reply.size() << " bytes";
        }
    }
}

// The head is 16 + 13 + 310 + 2 = 341 bytes, so at 7 bytes a write it needs at least 49 writes. A
// client that took one short write for the whole would send only "GET u H".
TEST(client_reply_test, a_request_head_written_in_pieces_arrives_whole) {
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok"});
    const client_result r = run_client(
        {"-H", "X-Long: " + std::string(300, 'h') + "\\n", "-p", std::to_string(cache.port()), "u"},
        {.environment = with_faults({"FAULT_SOCKET_WRITE_CAP=7"})});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HTTP/1.0 200 OK\r\n\r\nok");
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0],
              "GET u HTTP/1.0\r\nAccept: */*\r\nX-Long: " + std::string(300, 'h') + "\r\n\r\n");
}

TEST(client_reply_test, reply_in_small_pieces_is_copied_in_order) {
    // Random bytes with no HTTP head: without -k the client must copy whatever arrives. They come
    // as 20 pieces of 1000 bytes.
    const std::string reply = random_bytes(20000, 3);
    scripted_cache cache({.reply = reply, .piece_size = 1000, .piece_delay_ms = 2});
    const client_result r = run_client({"-p", std::to_string(cache.port()), "u"});
    EXPECT_TRUE(r.out == reply);
}

TEST(client_reply_test, silent_and_dev_null_still_read_the_whole_reply) {
    // With the output thrown away, the cache's finished send is the sign that the client kept
    // reading. The body is large so that socket buffers are less likely to take it all unread.
    const std::string reply = http_reply(random_bytes(8 * 1024 * 1024));
    const int null_fd = open("/dev/null", O_WRONLY);
    for (bool silent : {true, false}) {
        for (bool keep_alive : {false, true}) {
            scripted_cache cache({.reply = reply, .keep_open = keep_alive});
            std::vector<std::string> args = {"-p", std::to_string(cache.port()), "u"};
            if (silent) args.insert(args.begin(), "-s");
            if (keep_alive) args.insert(args.begin(), "-k");
            const client_result r = run_client(args, {.stdout_fd = silent ? -1 : null_fd});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            // A client that stops at the framing may end before the cache
            // has noted that its send returned.
            cache.wait_idle();
            EXPECT_TRUE(cache.reply_sent()) << "silent " << silent << " keep-alive " << keep_alive;
        }
    }
    close(null_fd);
}

struct framed_case {
    const char *name;
    std::vector<std::string> options;
    std::string reply;    // sent, then the connection stays open
    std::string printed;  // what must appear on standard output
};

TEST(client_reply_test, keep_alive_replies_end_at_their_framing) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    // The same text is sent and expected: chunk sizes and the closing "0" chunk are printed as
    // received, not decoded.
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const std::string long_extension =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(5000, 'x') +
        "\r\nhello\r\n0\r\n\r\n";
    const std::string early_hints =
        "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
    // Trailing EXTRA bytes show that the client stops at the end of the reply and not at the end
    // of what has arrived. A reply to HEAD has no body although its head says Content-Length: 5,
    // and a 304 has none either, so waiting for one would run into the time limit. An interim
    // reply (100 or 103) is printed, but the final reply after it is the one that ends the
    // exchange.
    const framed_case cases[] = {
        {"length", {"-k"}, head + "hello", head + "hello"},
        {"length, extra bytes after", {"-k"}, head + "helloEXTRA", head + "hello"},
        {"chunked", {"-k"}, chunked, chunked},
        {"several codings ending in chunked",
         {"-k"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nEXTRA",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"head request", {"-k", "-m", "HEAD"}, head, head},
        {"not modified",
         {"-k"},
         "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"},
        {"silent", {"-k", "-s"}, head + "hello", ""},
        {"chunk extension longer than a line", {"-k"}, long_extension + "EXTRA", long_extension},
        {"early hints first",
         {"-k"},
         early_hints + head + "helloEXTRA",
         early_hints + head + "hello"},
        {"head request after an interim reply",
         {"-k", "-m", "HEAD"},
         "HTTP/1.1 100 Continue\r\n\r\n" + head + "EXTRA",
         "HTTP/1.1 100 Continue\r\n\r\n" + head},
    };
    for (const framed_case &c : cases) {
        // The cache never closes: only the framing can end the reply. A client
        // that waited would be ended by the two-second limit of -T 2.
        scripted_cache cache({.reply = c.reply, .keep_open = true});
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T", "2", "-p", std::to_string(cache.port()), "u"});
        const client_result r = run_client(args);
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.printed) << c.name;
    }
}

TEST(client_reply_test, keep_alive_counted_body_beyond_the_buffers_ends_at_its_length) {
    // Larger than the 256 KiB buffer and the 1 MiB a move takes at once; the
    // cache never closes, so only the length can end it.
    const std::string reply = http_reply(random_bytes((1 << 20) + (256 << 10) + 17, 5));
    for (sink kind : {sink::pipe, sink::file, sink::socket}) {
        // The extra bytes lie right behind the body in the same stream. A last move that asked for
        // a full block instead of the bytes still due would copy them too.
        scripted_cache cache({.reply = reply + "EXTRA BYTES", .keep_open = true});
        client_result r;
        const std::string out =
            run_into(kind, {"-T", "2", "-k", "-p", std::to_string(cache.port()), "u"}, r);
        EXPECT_EQ(r.signal, 0) << static_cast<int>(kind);
        EXPECT_EQ(r.status, 0) << static_cast<int>(kind);
        EXPECT_TRUE(out == reply) << "sink " << static_cast<int>(kind) << ": " << out.size()
                                  << " of " << reply.size() << " bytes";
    }
}

TEST(client_reply_test, keep_alive_head_cut_by_the_close_is_copied_and_ends_the_run) {
    // The blank line that ends a head is missing, so the client never learns the length. It must
    // still pass on what it has read and count the close as the end.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n";
    scripted_cache cache({.reply = cut});
    const client_result r = run_client({"-T", "2", "-k", "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, cut);
}

TEST(client_reply_test, keep_alive_reply_without_framing_runs_to_the_close) {
    const std::string reply = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody until close";
    // Announces 100 bytes but sends the 9 of "only this". The close ends the reply before its
    // length is reached, and the client still prints everything and exits with 0.
    const std::string short_reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this";
    for (const std::string &sent : {reply, short_reply}) {
        scripted_cache cache({.reply = sent, .delay_ms = 0});
        const client_result r = run_client({"-k", "-p", std::to_string(cache.port()), "u"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, sent);
    }
}

TEST(client_reply_test, without_keep_alive_extra_bytes_are_copied_unparsed) {
    // Content-Length says 2 but ten bytes follow the head. Without -k all ten are printed; with -k
    // the copy would stop after "ok".
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokAND MORE";
    scripted_cache cache({.reply = reply});
    const client_result r = run_client({"-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.out, reply);
}

// A stalled reply ends the process through the alarm; what arrived before is
// on standard output already.
TEST(client_reply_test, stalled_reply_ends_by_the_alarm_with_received_bytes_written) {
    const std::string reply = random_bytes(300000, 11);
    for (sink kind : {sink::pipe, sink::file, sink::socket}) {
        for (bool keep_alive : {false, true}) {
            scripted_cache cache({.reply = reply, .stall_after = 1000});
            std::vector<std::string> args = {"-T", "2", "-p", std::to_string(cache.port()), "u"};
            if (keep_alive) args.insert(args.begin(), "-k");
            client_result r;
            const std::string out = run_into(kind, args, r);
            // SIGALRM ends the process without flushing anything, so bytes still held in a buffer
            // at that moment would be lost. The 1000 bytes are in the output only if they were
            // written as they came.
            EXPECT_EQ(r.signal, SIGALRM);
            EXPECT_TRUE(out == reply.substr(0, 1000))
                << static_cast<int>(kind) << " got " << out.size();
        }
    }
}

TEST(client_reply_test, failed_writes_to_standard_output_are_reported) {
    scripted_cache cache({.reply = http_reply(random_bytes(100000))});
    const std::string port = std::to_string(cache.port());
    // Writes to /dev/full fail with ENOSPC, which gives a full disk without filling one.
    const int full = open("/dev/full", O_WRONLY);
    const client_result r = run_client({"-p", port, "u"}, {.stdout_fd = full});
    close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("client: ERROR: write to standard output: ") +
                         std::strerror(ENOSPC) + "\n");

    // A new descriptor takes the lowest free number. With 1 closed, the socket could become
    // standard output, and writes would then succeed instead of failing with EBADF.
    const client_result closed = run_client({"-p", port, "u"}, {.close_stdout = true});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, std::string("client: ERROR: write to standard output: ") +
                              std::strerror(EBADF) + "\n");
    // The reply did not go back into the cache through a reused descriptor.
    cache.wait_idle();
    // Covers the requests of both runs, since they used the same cache. Reply bytes sent back
    // would show up behind the request head.
    for (const std::string &request : cache.received()) {
        EXPECT_EQ(request, "GET u HTTP/1.0\r\nAccept: */*\r\n\r\n");
    }
}

TEST(client_reply_test, closed_standard_error_does_not_reach_the_cache) {
    // Without a guard the socket would take descriptor 2 and receive the
    // verbose echo.
    scripted_cache cache({.reply = "ok"});
    client_process p =
        start_client({"-v", "-p", std::to_string(cache.port()), "u"}, {.close_stderr = true});
    const client_result r = finish_client(p);
    EXPECT_EQ(r.status, 0);
    cache.wait_idle();
    ASSERT_EQ(cache.received().size(), 1u);
    // The match is exact, so a verbose line that landed in the socket would fail it.
    EXPECT_EQ(cache.received()[0], "GET u HTTP/1.0\r\nAccept: */*\r\n\r\n");
}

// The limit counts from the last progress: pieces that come just under the
// limit apart keep a transfer alive as long as they come, and a stall after
// the last of them is ended no earlier than the limit after it.
TEST(client_reply_test, the_time_limit_counts_from_the_last_progress) {
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + std::string(60, 'p');
    constexpr int piece_delay_ms = 700;  // under the one-second limit
    constexpr std::size_t piece = 20;
    // Rounded up: the reply is 19 + 60 = 79 bytes, and (79 + 19) / 20 gives 4 pieces, the last of
    // 19 bytes. The three gaps between them add up to 2100 ms, more than twice the limit, so a
    // limit on the whole transfer would end the first run early.
    const std::size_t pieces = (reply.size() + piece - 1) / piece;
    {
        scripted_cache cache(
            {.reply = reply, .piece_size = piece, .piece_delay_ms = piece_delay_ms});
        const client_result r = run_client({"-T", "1", "-p", std::to_string(cache.port()), "u"});
        EXPECT_EQ(r.signal, 0) << "pieces " << piece_delay_ms << " ms apart outlived a 1 s limit";
        EXPECT_EQ(r.out, reply);
    }
    {
        // The same pieces, then nothing more: the alarm, but only once a
        // second has passed since the last piece.
        scripted_cache cache({.reply = reply + "never sent",
                              .piece_size = piece,
                              .piece_delay_ms = piece_delay_ms,
                              .stall_after = static_cast<long>(reply.size())});
        // Taken before the client starts, so its start-up time is included. That can only lengthen
        // the result, which is harmless for a lower bound.
        const long started = now_ms();
        const client_result r = run_client({"-T", "1", "-p", std::to_string(cache.port()), "u"});
        const long took = now_ms() - started;
        EXPECT_EQ(r.signal, SIGALRM);
        EXPECT_EQ(r.out, reply);
        // Three gaps of 700 ms and the full second after the last piece: at least 3100 ms. An
        // alarm set once at the start would fire after about one second.
        EXPECT_GE(took, static_cast<long>(pieces - 1) * piece_delay_ms + 1000);
    }
}

}  // namespace
