// Temporary files and folders that go when the test's scope ends, however it
// ends (a failed ASSERT returns early), and reading a file back.
#pragma once

#include <string>
#include <string_view>

/// A new file in /tmp holding `content`; removed with the value.
struct temp_file {
    explicit temp_file(std::string_view content = {});
    ~temp_file();
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/// A new empty folder in /tmp; removed with the value, whatever it holds then.
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/// The whole content of the file at `path`.
std::string file_content(const std::string &path);
