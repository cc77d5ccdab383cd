// The hint after a cache's 400 to a URL it cannot take: a cache needs an
// absolute URL, and an https:// one only through its tunnel.
#pragma once

#include <string_view>

enum class url_note { none, no_scheme, https_without_tunnel };

/// Which hint a 400 to `url` deserves; `tunnel` is -C.
url_note url_note_for(std::string_view url, bool tunnel);

/// The hint's line, with its line feed; empty for none.
std::string_view url_note_text(url_note note);

/// Whether the reply to a URL with `note` is followed by it: only a 400.
constexpr bool url_note_due(url_note note, int status) {
    return note != url_note::none && status == 400;
}
