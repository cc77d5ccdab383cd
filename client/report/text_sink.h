// Text built into a fixed buffer, for lines written whole: what does not fit
// is dropped and noted, and nothing is allocated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

struct text_sink {
    std::span<char> buffer;
    std::size_t length = 0;
    bool overflowed = false;

    std::string_view text() const { return {buffer.data(), length}; }
    void clear() {
        length = 0;
        overflowed = false;
    }
    void append(const char *data, std::size_t count) {
        const std::size_t room = buffer.size() - length;
        if (count > room) overflowed = true;
        const std::size_t taken = std::min(count, room);
        std::copy_n(data, taken, buffer.data() + length);
        length += taken;
    }
    void append(const char *begin, const char *end) {
        append(begin, static_cast<std::size_t>(end - begin));
    }
    text_sink &operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    text_sink &operator+=(char c) {
        append(&c, 1);
        return *this;
    }
};
