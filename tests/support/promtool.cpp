#include "promtool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_path.h"

std::string promtool_path() {
    for (const char *path : {"/usr/bin/promtool", "/usr/local/bin/promtool"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

client_result promtool_check_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    client_setup setup;
    setup.binary = promtool_path();
    setup.stdin_fd = fd;
    client_result result = run_client({"check", "metrics"}, setup);
    if (fd >= 0) close(fd);
    return result;
}

void expect_promtool_clean(const std::string &path) {
    if (promtool_path().empty()) return;
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << path;
    const client_result r = promtool_check_file(path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << file_content(path);
}
