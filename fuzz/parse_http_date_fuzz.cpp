// Feeds arbitrary bytes to the HTTP date parser; the sanitizers catch any
// read outside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "http_date_parse.h"
#include "render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An exact-size copy, so a read past the terminator is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const std::time_t seconds = parse_http_date(text.get());
    if (seconds < -1) __builtin_trap();
    // A date that parses renders, and its rendering parses to the same instant
    // up to the normalisation of day-of-month overflow.
    if (seconds >= 0) {
        const std::time_t again = parse_http_date(http_date_text(seconds));
        if (again != seconds) __builtin_trap();
    }
    return 0;
}
