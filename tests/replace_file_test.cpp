// The metrics file replaced whole: a reader holding the old file keeps its
// whole text, the new one appears at once under the name, and a failure at
// any step leaves the old file as it was and no new file behind.
#include "replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_path.h"

namespace {

std::span<const char> bytes(const std::string &text) { return {text.data(), text.size()}; }

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_fd(int fd) {
    std::string text;
    char block[4096];
    ssize_t n = 0;
    while ((n = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    return text;
}

TEST(replace_file_test, makes_the_file_with_the_umask_and_leaves_nothing_else) {
    const temp_dir folder;
    const std::string path = folder.path() + "/cache.prom";
    const mode_t before = umask(027);
    const replace_outcome outcome = replace_file(path.c_str(), bytes("first\n"));
    umask(before);
    ASSERT_EQ(outcome.failed, replace_step::none) << std::strerror(outcome.error);
    EXPECT_EQ(file_content(path), "first\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640U);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"cache.prom"});
}

TEST(replace_file_test, a_reader_of_the_old_file_keeps_its_whole_text) {
    const temp_dir folder;
    const std::string path = folder.path() + "/cache.prom";
    const std::string old_text(100'000, 'o');
    ASSERT_EQ(replace_file(path.c_str(), bytes(old_text)).failed, replace_step::none);
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Half of the old text read, then the file replaced under the reader.
    std::string seen(50'000, '\0');
    ASSERT_EQ(read(reader, seen.data(), seen.size()), 50'000);
    const std::string new_text = "new\n";
    ASSERT_EQ(replace_file(path.c_str(), bytes(new_text)).failed, replace_step::none);
    seen.resize(50'000);
    seen += read_fd(reader);
    close(reader);
    EXPECT_EQ(seen, old_text);
    EXPECT_EQ(file_content(path), new_text);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"cache.prom"});
}

TEST(replace_file_test, a_name_left_by_another_run_is_passed_over) {
    const temp_dir folder;
    const std::string path = folder.path() + "/cache.prom";
    const std::string left = folder.path() + "/.cache.prom." + std::to_string(getpid()) + ".0.tmp";
    {
        const temp_file ignored;
        std::filesystem::copy_file(ignored.path(), left);
    }
    ASSERT_EQ(replace_file(path.c_str(), bytes("text\n")).failed, replace_step::none);
    EXPECT_EQ(file_content(path), "text\n");
    EXPECT_TRUE(std::filesystem::exists(left));
}

TEST(replace_file_test, a_relative_name_is_replaced_in_the_working_folder) {
    const temp_dir folder;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const replace_outcome outcome = replace_file("cache.prom", bytes("here\n"));
    std::filesystem::current_path(before);
    ASSERT_EQ(outcome.failed, replace_step::none);
    EXPECT_EQ(file_content(folder.path() + "/cache.prom"), "here\n");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"cache.prom"});
}

TEST(replace_file_test, failures_name_their_step_and_error) {
    const temp_dir folder;
    const std::string missing = folder.path() + "/no/such/folder/cache.prom";
    const replace_outcome no_folder = replace_file(missing.c_str(), bytes("x"));
    EXPECT_EQ(no_folder.failed, replace_step::create);
    EXPECT_EQ(no_folder.error, ENOENT);
    // A folder in the file's place: the rename fails and the new file goes.
    const std::string taken = folder.path() + "/taken.prom";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((taken + "/inside").c_str(), 0755), 0);
    const replace_outcome on_folder = replace_file(taken.c_str(), bytes("x"));
    EXPECT_EQ(on_folder.failed, replace_step::rename);
    EXPECT_TRUE(on_folder.error == EISDIR || on_folder.error == ENOTEMPTY ||
                on_folder.error == EEXIST)
        << std::strerror(on_folder.error);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"taken.prom"});
    const std::string long_name = folder.path() + "/" + std::string(PATH_MAX, 'n');
    const replace_outcome too_long = replace_file(long_name.c_str(), bytes("x"));
    EXPECT_EQ(too_long.failed, replace_step::name);
    EXPECT_EQ(too_long.error, ENAMETOOLONG);
}

TEST(replace_file_test, a_write_that_fails_leaves_the_old_file) {
    const temp_dir folder;
    const std::string path = folder.path() + "/cache.prom";
    ASSERT_EQ(replace_file(path.c_str(), bytes("old\n")).failed, replace_step::none);
    // Files may grow to 100 bytes only: the write past them fails with EFBIG.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = before;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const replace_outcome outcome = replace_file(path.c_str(), bytes(std::string(1000, 'n')));
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(outcome.failed, replace_step::write);
    EXPECT_EQ(outcome.error, EFBIG);
    EXPECT_EQ(file_content(path), "old\n");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"cache.prom"});
}

}  // namespace
