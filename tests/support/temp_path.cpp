#include "temp_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "read_all.h"

temp_file::temp_file(std::string_view content) {
    char path[] = "/tmp/client-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    path_ = path;
    if (!write_all(fd, content)) {
        close(fd);
        unlink(path);
        throw std::runtime_error("write");
    }
    close(fd);
}

temp_file::~temp_file() { unlink(path_.c_str()); }

temp_dir::temp_dir() {
    char path[] = "/tmp/client-test-XXXXXX";
    if (mkdtemp(path) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = path;
}

temp_dir::~temp_dir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string file_content(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
