// Feeds arbitrary reply bytes to the keep-alive framing in pieces of
// arbitrary sizes: it must never claim more bytes than it was given, and
// once complete it must take no more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "reply_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the piece size and the kind of request.
    const std::size_t piece = (data[0] & 0x7f) + 1;
    reply_framing framing = framing_start((data[0] & 0x80) != 0);
    ++data;
    --size;
    // Exact-size copies, so a read past a piece is caught.
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = size - at < piece ? size - at : piece;
        std::unique_ptr<char[]> chunk(new char[length]);
        std::memcpy(chunk.get(), data + at, length);
        const bool was_complete = framing.state == framing_state::complete;
        const std::size_t used = framing_feed(framing, {chunk.get(), length});
        if (used > length) __builtin_trap();
        if (was_complete && used != 0) __builtin_trap();
        if (used < length && framing.state != framing_state::complete) __builtin_trap();
    }
    return 0;
}
