// Feeds arbitrary bytes to the reading of a reply's head: the facts must be
// the same on a second reading, any status must be a final one in 100..599,
// a reply without a status has no cache verdict, and a cut of the bytes at a
// line's end must show either no status or the status of the whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "reply_head.h"

namespace {

// Reads from an exact-size copy, so that a read past the end is caught.
head_facts read_copy(const std::uint8_t *data, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size]);
    if (size > 0) std::memcpy(copy.get(), data, size);
    return read_reply_head({copy.get(), size});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const head_facts facts = read_copy(data, size);
    const head_facts again = read_copy(data, size);
    if (facts.status != again.status || facts.cache != again.cache) __builtin_trap();
    if (facts.status != -1 &&
        (facts.status < 101 || facts.status > 599 || (facts.status < 200 && facts.status != 101))) {
        __builtin_trap();
    }
    if (facts.status == -1 && facts.cache != cache_verdict::unknown) __builtin_trap();
    if ((cache_verdict_text(facts.cache) == nullptr) != (facts.cache == cache_verdict::unknown)) {
        __builtin_trap();
    }
    for (std::size_t cut = 0; cut < size; ++cut) {
        if (data[cut] != '\n') continue;
        const int status = read_copy(data, cut + 1).status;
        if (status != -1 && status != facts.status) __builtin_trap();
    }
    return 0;
}
