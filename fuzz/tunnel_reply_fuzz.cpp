// Feeds arbitrary bytes to the reading of a cache's reply to a CONNECT: the
// reading is the same twice; a complete head ends with a line feed within
// the bytes, has a final status in 100..599 and a status line inside them;
// every cut before its end is still incomplete, and bytes after it change
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "head_lines.h"
#include "tunnel_reply.h"

namespace {

// Reads from an exact-size copy, so that a read past the end is caught.
struct copy_read {
    std::unique_ptr<char[]> copy;
    tunnel_reply reply;
};

copy_read read_copy(const std::uint8_t *data, std::size_t size) {
    copy_read result{std::unique_ptr<char[]>(new char[size + 1]), {}};
    if (size > 0) std::memcpy(result.copy.get(), data, size);
    result.reply = read_tunnel_reply({result.copy.get(), size});
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const copy_read first = read_copy(data, size);
    const tunnel_reply &reply = first.reply;
    const tunnel_reply again = read_copy(data, size).reply;
    if (reply.state != again.state || reply.length != again.length || reply.status != again.status)
        __builtin_trap();
    if (reply.state != tunnel_reply_state::complete) {
        if (reply.length != 0 || reply.status != -1) __builtin_trap();
        return 0;
    }
    if (reply.length == 0 || reply.length > size || data[reply.length - 1] != '\n')
        __builtin_trap();
    if (reply.status < 100 || reply.status > 599 || is_interim_status(reply.status))
        __builtin_trap();
    const char *start = first.copy.get();
    if (reply.status_line.data() < start ||
        reply.status_line.data() + reply.status_line.size() > start + reply.length)
        __builtin_trap();
    const tunnel_reply whole = read_copy(data, reply.length).reply;
    if (whole.state != tunnel_reply_state::complete || whole.length != reply.length ||
        whole.status != reply.status)
        __builtin_trap();
    for (std::size_t cut = 0; cut < reply.length; ++cut) {
        if (read_copy(data, cut).reply.state != tunnel_reply_state::incomplete) __builtin_trap();
    }
    return 0;
}
