// Checked allocation: calls that never return failure, the copies built on
// them, and the process-wide notifier they call before giving up.
#pragma once

#include <cstddef>

/// Receives a complete failure message ending in a line feed.
using failure_hook_fn = void (*)(const char *message);

/// Called with the message of a failed allocation; none means "report in the
/// perror form". Read at the moment of failure, so it may change at any time.
extern failure_hook_fn failure_hook;

/// The default hook: writes the message and one more line feed to descriptor 2
/// unbuffered, then aborts the process.
[[noreturn]] void notify_and_abort(const char *message);

/// A new block of `size` bytes (0 counts as 1); never returns none.
void *xmalloc(int size);

/// A new zero-filled block of `count` blocks of `size` bytes (a count below 1
/// and a size of 0 count as 1); never returns none.
void *xcalloc(int count, int size);

/// `block` resized to `size` bytes (0 counts as 1); never returns none.
void *xrealloc(void *block, int size);

/// A new copy of `text`; a none text is a failure like an allocation failure.
char *xstrdup(const char *text);

/// A new copy of at most `limit` - 1 characters of `text` (which must not be
/// none); a limit of 0 gives a one-byte block holding an empty text.
char *dup_bounded(const char *text, std::size_t limit);

/// Copies at most `limit` - 1 characters of `source` and a terminator into
/// `destination`; a none source stores an empty text; a limit of 0 or a none
/// destination writes nothing. Returns `destination`.
char *copy_bounded(char *destination, const char *source, std::size_t limit);

/// Gives `block` back unless it is none.
void release_if_set(void *block);

/// Gives `block` back.
void release_block(void *block);
