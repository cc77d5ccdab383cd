#include "url_authority.h"

#include "text_slice.h"

std::string_view url_authority(std::string_view url) {
    // A scheme, then "://": the scheme holds none of the characters that
    // end it or a path ("cache_object" has its '_').
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    if (slice(url, 0, colon).find_first_of("/?#@:") != std::string_view::npos) return {};
    std::string_view rest = slice(url, colon + 3);
    rest = slice(rest, 0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    return at == std::string_view::npos ? rest : slice(rest, at + 1);
}
