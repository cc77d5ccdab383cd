#include "upload_chunked.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "interrupt.h"
#include "time_limit.h"

int send_chunked(connection &link, int source, std::span<char> buffer) {
    if (buffer.size() <= chunk_line_room + chunk_end_room) return ENOBUFS;
    const std::size_t room = buffer.size() - chunk_line_room - chunk_end_room;
    char *const data = buffer.data() + chunk_line_room;
    for (;;) {
        // The time limit bounds waits for the cache, not for the source:
        // a pipe may pause as long as its writer likes.
        begin_output_wait();
        const ssize_t count = read(source, data, room);
        end_output_wait();
        if (count < 0 && errno == EINTR && !stop_requested && !transfer_timed_out) continue;
        if (count < 0) return errno;
        if (count == 0) break;
        // The size line in hex, written backwards to end just before the data.
        const auto size = static_cast<std::size_t>(count);
        char *start = data - 2;
        start[0] = '\r';
        start[1] = '\n';
        for (std::size_t left = size; left > 0 || start == data - 2; left >>= 4)
            *--start = "0123456789abcdef"[left & 15];
        data[size] = '\r';
        data[size + 1] = '\n';
        const std::span<const char> chunk(start, static_cast<std::size_t>(data + size + 2 - start));
        if (const int error = connection_write_all(link, chunk); error != 0) return error;
    }
    constexpr std::string_view last_chunk = "0\r\n\r\n";
    return connection_write_all(link, {last_chunk.data(), last_chunk.size()});
}
