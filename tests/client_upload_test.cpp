// The upload file as the body of every exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "run_client.h"
#include "scripted_cache.h"

namespace {

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(generator());
    return bytes;
}

const std::string ok_reply = "HTTP/1.0 201 Created\r\n\r\n";

TEST(client_upload_test, file_is_sent_whole_after_the_head) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{5120}, std::size_t{3 * 1024 * 1024 + 5}}) {
        const std::string body = random_bytes(size);
        const std::string path = temporary_file(body);
        scripted_cache cache({.reply = ok_reply});
        const client_result r =
            run_client({"-m", "PUT", "-P", path, "-p", std::to_string(cache.port()), "http://e/f"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, ok_reply);
        ASSERT_EQ(cache.received().size(), 1u);
        const std::string expected =
            "PUT http://e/f HTTP/1.0\r\nContent-length: " + std::to_string(size) +
            "\r\nAccept: */*\r\n\r\n" + body;
        EXPECT_TRUE(cache.received()[0] == expected) << "size " << size;
        unlink(path.c_str());
    }
}

TEST(client_upload_test, every_ping_exchange_sends_the_file_from_its_start) {
    const std::string body = random_bytes(70000);
    const std::string path = temporary_file(body);
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_client({"-g", "2", "-P", path, "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 2u);
    for (const std::string &request : cache.received()) {
        EXPECT_TRUE(request ==
                    "GET u HTTP/1.0\r\nContent-length: 70000\r\nAccept: */*\r\n\r\n" + body);
    }
    unlink(path.c_str());
}

TEST(client_upload_test, a_pipe_as_upload_goes_through_the_buffer) {
    char dir[] = "/tmp/client-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/body";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string body = random_bytes(200000);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (done < body.size()) {
            const ssize_t n = write(fd, body.data() + done, body.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    // The pipe's size is 0, so the cache takes the body as what follows the head.
    scripted_cache cache({.reply = ok_reply});
    const client_result r = run_client({"-P", fifo, "-p", std::to_string(cache.port()), "u"});
    writer.join();
    cache.wait_idle();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_TRUE(cache.received()[0] ==
                "GET u HTTP/1.0\r\nContent-length: 0\r\nAccept: */*\r\n\r\n" + body)
        << cache.received()[0].size() << " " << r.err;
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(client_upload_test, upload_on_descriptor_0_still_counts_as_open) {
    const std::string path = temporary_file("abc");
    scripted_cache cache({.reply = ok_reply});
    const client_result r =
        run_client({"-P", path, "-p", std::to_string(cache.port()), "u"}, {.close_stdin = true});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cache.received().size(), 1u);
    EXPECT_EQ(cache.received()[0], "GET u HTTP/1.0\r\nContent-length: 3\r\nAccept: */*\r\n\r\nabc");
    unlink(path.c_str());
}

TEST(client_upload_test, content_length_of_a_file_beyond_2_gib_is_exact) {
    const std::string path = temporary_file("");
    ASSERT_EQ(truncate(path.c_str(), (1LL << 31) + 5), 0);  // sparse: takes no space
    // The cache takes the head only and answers; the client's upload then fails.
    scripted_cache cache({.reply = ok_reply, .close_after_body = 0});
    const client_result r = run_client({"-P", path, "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(cache.received().size(), 1u);
    const std::string head = "GET u HTTP/1.0\r\nContent-length: 2147483653\r\nAccept: */*\r\n\r\n";
    EXPECT_EQ(cache.received()[0].substr(0, head.size()), head);
    unlink(path.c_str());
}

TEST(client_upload_test, cache_closing_mid_upload_is_reported_and_the_run_goes_on) {
    const std::string path = temporary_file(random_bytes(16 * 1024 * 1024));
    scripted_cache cache({.reply = "", .close_after_body = 1000});
    const client_result r = run_client({"-P", path, "-p", std::to_string(cache.port()), "u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The reset shows as a broken pipe or as a reset connection, depending on
    // which write meets it first.
    EXPECT_TRUE(r.err == "SIGPIPE received.\nclient: ERROR: Cannot send file.\n" ||
                r.err == "client: ERROR: Cannot send file.\n")
        << r.err;
    unlink(path.c_str());
}

}  // namespace
