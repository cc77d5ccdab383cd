/*
 * Exercises the allocation and copying helpers at their edges, then their failure path. Each
 * failing call runs in the child process that EXPECT_EXIT starts, and its exit status and stderr
 * are matched there against the expected ones. failure_hook is shared by the tests, so one that
 * sets it in the parent puts notify_and_abort back at its end for those that follow.
 */
#include "alloc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

void no_op_hook(const char *) {}
// Returns after printing, so the failing call goes on to end with status 1. The newline in the
// patterns comes from the message, as fputs adds none.
void stderr_hook(const char *message) { std::fputs(message, stderr); }

TEST(alloc_test, zero_sizes_give_usable_blocks) {
    char *a = static_cast<char *>(xmalloc(0));
    a[0] = 'x';
    char *b = static_cast<char *>(xcalloc(0, 0));
    EXPECT_EQ(b[0], 0);
    char *c = static_cast<char *>(xcalloc(-5, 0));
    EXPECT_EQ(c[0], 0);
    // Shrinking to 0 must give a block that can still be written and released, not a freed one.
    char *d = static_cast<char *>(xrealloc(xmalloc(64), 0));
    d[0] = 'y';
    release_block(a);
    release_block(b);
    release_block(c);
    release_block(d);
}

TEST(alloc_test, calloc_zero_fills_and_realloc_keeps_content) {
    auto *block = static_cast<unsigned char *>(xcalloc(16, 4));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
    std::memcpy(block, "keep", 5);
    block = static_cast<unsigned char *>(xrealloc(block, 4096));
    EXPECT_STREQ(reinterpret_cast<char *>(block), "keep");
    release_if_set(block);
    release_if_set(nullptr);
}

TEST(alloc_test, strdup_copies) {
    char *copy = xstrdup("abc");
    EXPECT_STREQ(copy, "abc");
    release_block(copy);
}

TEST(alloc_test, dup_bounded_limits) {
    struct row {
        std::size_t limit;
        const char *expected;
    };
    // The limit counts the terminator: 4 keeps three letters, 7 just fits all six, and 0 still
    // gives an empty string to release.
    for (const row &r :
         {row{4, "abc"}, row{100, "abcdef"}, row{7, "abcdef"}, row{1, ""}, row{0, ""}}) {
        char *copy = dup_bounded("abcdef", r.limit);
        EXPECT_STREQ(copy, r.expected) << "limit " << r.limit;
        release_block(copy);
    }
}

TEST(alloc_test, copy_bounded_limits) {
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(copy_bounded(buffer, "abcdef", 1), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[1], 'z');
    copy_bounded(buffer, nullptr, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    std::memset(buffer, 'z', sizeof buffer);
    // A limit of 0 leaves no room even for the terminator, so the buffer stays untouched.
    copy_bounded(buffer, "abcdef", 0);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(copy_bounded(nullptr, "abc", 4), nullptr);
    copy_bounded(buffer, "abcdefghijk", sizeof buffer);
    EXPECT_STREQ(buffer, "abcdefg");
}

// Sizes that cannot be allocated reach the failure path; a negative int is an
// impossible request whatever the machine has.
TEST(alloc_test, default_hook_writes_message_and_blank_line_then_aborts) {
    // The hook is set inside the child, so the parent's needs no restoring.
    EXPECT_EXIT(
        {
            failure_hook = notify_and_abort;
            xmalloc(-100);
        },
        testing::KilledBySignal(SIGABRT), "xmalloc: Unable to allocate -100 bytes!\n\n$");
}

TEST(alloc_test, hook_messages_name_the_operation) {
    failure_hook = stderr_hook;
    EXPECT_EXIT(xcalloc(3, -7), testing::ExitedWithCode(1),
                "xcalloc: Unable to allocate 3 blocks of -7 bytes!\n$");
    EXPECT_EXIT(xrealloc(nullptr, -9), testing::ExitedWithCode(1),
                "xrealloc: Unable to reallocate -9 bytes!\n$");
    EXPECT_EXIT(xstrdup(nullptr), testing::ExitedWithCode(1),
                "xstrdup: tried to dup a NULL pointer!\n$");
    failure_hook = notify_and_abort;
}

TEST(alloc_test, a_hook_that_returns_ends_with_status_1) {
    failure_hook = no_op_hook;
    // Under the address sanitizer its own warning may come first.
    EXPECT_EXIT(xmalloc(-1), testing::ExitedWithCode(1), "^(==[0-9]+==WARNING: [^\n]*\n+)?$");
    failure_hook = notify_and_abort;
}

TEST(alloc_test, without_hook_the_tag_goes_out_in_perror_form) {
    // With no hook the tags are not all the function names: xmalloc reports as malloc and xrealloc
    // as realloc, while xstrdup prints the same message as with a hook.
    failure_hook = nullptr;
    EXPECT_EXIT(xmalloc(-100), testing::ExitedWithCode(1),
                "(^|\n)malloc: Cannot allocate memory\n$");
    EXPECT_EXIT(xcalloc(1, -5), testing::ExitedWithCode(1),
                "(^|\n)xcalloc: Cannot allocate memory\n$");
    EXPECT_EXIT(xrealloc(nullptr, -5), testing::ExitedWithCode(1),
                "(^|\n)realloc: Cannot allocate memory\n$");
    EXPECT_EXIT(xstrdup(nullptr), testing::ExitedWithCode(1),
                "xstrdup: tried to dup a NULL pointer!\n$");
    failure_hook = notify_and_abort;
}

}  // namespace
