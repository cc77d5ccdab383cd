// Reading one reply on a kept connection of a load run: where it ends, by
// the reply's framing (http/reply_framing), and what its head says, by the
// same reader as ping mode (http/reply_head): its status and whether the
// cache served it from storage. The head is read where it arrived when it
// arrived whole, else from the copy kept of its first bytes. Pure: bytes
// in, facts out.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "reply_framing.h"
#include "reply_head.h"

/// The most bytes of a head read, however it arrives: a longer head is read
/// from its complete lines within them, so its verdict does not depend on
/// how its bytes were cut on the way.
inline constexpr std::size_t kept_head_room = 4096;

struct reply_reading {
    reply_framing framing;
    bool head_read = false;  // `facts` holds the head's status and verdict
    bool any_byte = false;   // a byte of the reply has arrived
    std::size_t kept = 0;    // bytes of the head kept so far, while it is in pieces
    std::array<char, kept_head_room> head{};
    head_facts facts;
};

/// Readies `r` for a reply; `head_request`: it has no body.
void reading_start(reply_reading &r, bool head_request);

/// Follows the next bytes of the reply; how many of them belong to it (all,
/// unless it ends inside `data`).
std::size_t reading_feed(reply_reading &r, std::span<const char> data);

/// Whether the reply has ended by its framing.
bool reading_complete(const reply_reading &r);

/// Whether the reply runs to the end of the connection: its framing gives
/// no length, so the close ends it.
bool reading_until_close(const reply_reading &r);

/// At the end of the connection: the head, if it came, is read from what
/// was kept (a reply that runs to the close ends there).
void reading_at_close(reply_reading &r);
