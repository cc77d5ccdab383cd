#include "url_note.h"

#include "chars.h"
#include "text_slice.h"

namespace {

// A scheme, as URLs write it: a letter, then letters, digits, '+', '-'
// or '.' (and '_', which cache_object:// has), then "://".
bool has_scheme(std::string_view url) {
    if (url.empty() || !is_alpha(url.front())) return false;
    std::size_t at = 1;
    while (at < url.size() && (is_alpha(url[at]) || is_digit(url[at]) || url[at] == '+' ||
                               url[at] == '-' || url[at] == '.' || url[at] == '_'))
        ++at;
    return slice(url, at).starts_with("://");
}

}  // namespace

url_note url_note_for(std::string_view url, bool tunnel) {
    if (!has_scheme(url)) return url_note::no_scheme;
    if (!tunnel && starts_with_lower(url, "https://")) return url_note::https_without_tunnel;
    return url_note::none;
}

std::string_view url_note_text(url_note note) {
    switch (note) {
        case url_note::no_scheme:
            return "client: note: caches need an absolute URL such as http://HOST/PATH\n";
        case url_note::https_without_tunnel:
            return "client: note: https:// through a cache needs -C\n";
        case url_note::none:
            break;
    }
    return {};
}
