#include "proxy_credentials.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "basic_credentials.h"
#include "first_line.h"
#include "text_slice.h"

setup_failure ready_proxy_credentials(const client_options &options, text_buffer &space,
                                      const char *&value) {
    if (options.proxy_user == nullptr) return {};
    std::string_view user = options.proxy_user;
    std::string_view password;
    text_buffer password_space{};
    if (options.proxy_password_file != nullptr) {
        const first_line line = read_first_line(options.proxy_password_file, password_space);
        if (line.error != 0 || line.too_long)
            return {.kind = setup_problem::password_file,
                    .error = line.too_long ? EFBIG : line.error,
                    .names = options.proxy_password_file};
        password = {password_space.data(), line.length};
    } else {
        // The options allow no --proxy-user without its colon here.
        const std::size_t colon = user.find(':');
        password = slice(user, colon + 1);
        user = slice(user, 0, colon);
    }
    const std::size_t length = basic_credentials(user, password, space);
    // Wiped: no copy of the password outlives its line.
    explicit_bzero(password_space.data(), password_space.size());
    if (length == 0) return {.kind = setup_problem::head_too_long};
    value = space.data();
    return {};
}
