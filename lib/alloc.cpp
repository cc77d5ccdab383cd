/*
 * Wraps the C allocator so that callers need no null check: a failed request ends the process
 * instead of returning. Failures go to failure_hook, read when the failure happens; the default
 * hook writes to descriptor 2 and aborts. If a hook returns, or none is set, the process exits
 * with status 1. Blocks belong to the caller, who gives them back with free or the release
 * functions.
 */
#include "alloc.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

failure_hook_fn failure_hook = notify_and_abort;

namespace {

// Static, so that the message needs no heap block of its own; longer text is cut to 127
// characters.
std::array<char, 128> failure_message;

// The common failure path: the hook gets the formatted message; without a
// hook the tag goes out in the perror form. Reached after the hook only if it
// returns.
template <typename... Args>
[[noreturn]] void allocation_failed(const char *tag, const char *format, Args... args) {
    if (failure_hook != nullptr) {
        std::snprintf(failure_message.data(), failure_message.size(), format, args...);
        failure_hook(failure_message.data());
    } else {
        std::perror(tag);
    }
    std::exit(1);
}

}  // namespace

void notify_and_abort(const char *message) {
    const std::size_t length = std::strlen(message);
    // Best effort: there is nothing left to report a failed write to.
    if (write(STDERR_FILENO, message, length) < 0 || write(STDERR_FILENO, "\n", 1) < 0) {
    }
    std::abort();
}

void *xmalloc(int size) {
    if (size == 0) size = 1;
    // A negative size turns into a huge unsigned one, which malloc refuses, so it ends in the
    // failure path.
    void *block = std::malloc(static_cast<std::size_t>(size));
    if (block == nullptr)
        allocation_failed("malloc", "xmalloc: Unable to allocate %d bytes!\n", size);
    return block;
}

void *xcalloc(int count, int size) {
    if (count < 1) count = 1;
    if (size == 0) size = 1;
    void *block = std::calloc(static_cast<std::size_t>(count), static_cast<std::size_t>(size));
    if (block == nullptr) {
        allocation_failed("xcalloc", "xcalloc: Unable to allocate %d blocks of %d bytes!\n", count,
                          size);
    }
    return block;
}

void *xrealloc(void *block, int size) {
    // realloc to 0 bytes may free the block and return null, which would look like a failure.
    if (size == 0) size = 1;
    void *resized = std::realloc(block, static_cast<std::size_t>(size));
    if (resized == nullptr) {
        allocation_failed("realloc", "xrealloc: Unable to reallocate %d bytes!\n", size);
    }
    return resized;
}

namespace {

// xmalloc's rules and messages for sizes that need not fit an int.
char *allocate_text(std::size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        allocation_failed("malloc", "xmalloc: Unable to allocate %zu bytes!\n", size);
    }
    return static_cast<char *>(block);
}

}  // namespace

char *xstrdup(const char *text) {
    if (text == nullptr) {
        constexpr const char *message = "xstrdup: tried to dup a NULL pointer!\n";
        if (failure_hook != nullptr) {
            failure_hook(message);
        } else {
            std::fputs(message, stderr);
        }
        std::exit(1);
    }
    const std::size_t size = std::strlen(text) + 1;
    char *copy = allocate_text(size);
    std::memcpy(copy, text, size);
    return copy;
}

char *dup_bounded(const char *text, std::size_t limit) {
    std::size_t size = std::strlen(text) + 1;
    // For "hello" a limit of 3 lowers size from 6 to 3, and the copy is "he".
    if (limit < size) size = limit;
    if (size == 0) size = 1;
    return copy_bounded(allocate_text(size), text, size);
}

char *copy_bounded(char *destination, const char *source, std::size_t limit) {
    if (limit == 0 || destination == nullptr) return destination;
    std::size_t length = 0;
    if (source != nullptr) {
        // The + 1 keeps one byte for the terminator: a limit of 4 stores at most 3 characters.
        while (length + 1 < limit && source[length] != '\0') {
            destination[length] = source[length];
            ++length;
        }
    }
    destination[length] = '\0';
    return destination;
}

void release_if_set(void *block) {
    if (block != nullptr) std::free(block);
}

void release_block(void *block) { std::free(block); }
