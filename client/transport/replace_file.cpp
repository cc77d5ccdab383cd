#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "write_all.h"

namespace {

// Another process's name may have been left by a crash: that many tries.
constexpr int name_tries = 100;

// The new file's name for try `n` into `name`; false when it does not fit.
bool temporary_name(std::string_view path, int n, std::span<char> name) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos
                                        ? std::string_view()
                                        : std::string_view(path.data(), slash + 1);
    const std::string_view base =
        slash == std::string_view::npos
            ? path
            : std::string_view(path.data() + slash + 1, path.size() - slash - 1);
    const int length = std::snprintf(
        name.data(), name.size(), "%.*s.%.*s.%ld.%d.tmp", static_cast<int>(folder.size()),
        folder.data(), static_cast<int>(base.size()), base.data(), static_cast<long>(getpid()), n);
    return length > 0 && static_cast<std::size_t>(length) < name.size();
}

replace_outcome failed(replace_step step, int error) { return {step, error}; }

}  // namespace

replace_outcome replace_file(const char *path, std::span<const char> bytes) {
    const std::string_view target(path);
    if (target.size() >= PATH_MAX) return failed(replace_step::name, ENAMETOOLONG);
    std::array<char, PATH_MAX + 64> name{};
    int fd = -1;
    for (int n = 0; fd < 0 && n < name_tries; ++n) {
        if (!temporary_name(target, n, name)) return failed(replace_step::name, ENAMETOOLONG);
        fd = open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failed(replace_step::create, errno);
    }
    if (fd < 0) return failed(replace_step::create, EEXIST);
    int error = write_all(fd, bytes, write_target::file);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        unlink(name.data());
        return failed(replace_step::write, error);
    }
    if (rename(name.data(), path) != 0) {
        error = errno;
        unlink(name.data());
        return failed(replace_step::rename, error);
    }
    return {};
}
