#include "ready_caches.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "messages.h"

namespace {

// "HOST:PORT". With several caches a bare IPv6 address gets brackets, so the
// port stands apart from its groups. What does not fit is cut; the name
// stays NUL-ended.
std::string_view name_cache(cache_run &cache, std::string_view host, int port, bool several) {
    const bool bracket =
        several && !host.empty() && host.front() != '[' && host.find(':') != std::string_view::npos;
    std::array<char, 16> digits{};
    const auto [end, problem] = std::to_chars(digits.data(), digits.data() + digits.size(), port);
    const std::string_view port_text(
        digits.data(), problem == std::errc() ? static_cast<std::size_t>(end - digits.data()) : 0);
    const std::string_view open = bracket ? "[" : "";
    const std::string_view close = bracket ? "]" : "";
    std::size_t length = 0;
    for (const std::string_view piece : {open, host, close, std::string_view(":"), port_text}) {
        const std::size_t taken = std::min(piece.size(), cache.name_space.size() - 1 - length);
        std::memcpy(cache.name_space.data() + length, piece.data(), taken);
        length += taken;
    }
    cache.name_space[length] = '\0';
    return {cache.name_space.data(), length};
}

// Whether `head` went out in an earlier echo: an earlier cache's request or
// check, or this cache's request before its check.
bool echoed_before(const run_context &run, std::size_t index, const text_buffer &head) {
    const auto same = [&head](const text_buffer &other) {
        return &other != &head && std::strcmp(other.data(), head.data()) == 0;
    };
    for (std::size_t i = 0; i < index; ++i)
        if (same(run.caches[i].request_text) || same(run.caches[i].check_text)) return true;
    return &head == &run.caches[index].check_text && same(run.caches[index].request_text);
}

// Echoes a head for -v, each different one once.
void echo_head(const run_context &run, std::size_t index, const text_buffer &head) {
    if (!echoed_before(run, index, head)) report("headers: '%s'\n", head.data());
}

// The heads of one cache: its request, or with -Z its purge and its check.
setup_problem compose_heads(const client_options &options, cache_run &cache, const char *url,
                            int port, std::optional<std::int64_t> content_length,
                            const request_settings *inside_tunnel, const char *proxy_authorization,
                            bool chunked) {
    request_settings settings = request_settings_for(options, content_length);
    settings.url = url;
    settings.keep_alive = keep_alive_line_for(options.keep_alive, port);
    // The credentials are the cache's: inside a tunnel the origin has none.
    settings.proxy_authorization = proxy_authorization;
    settings.chunked_body = !content_length && chunked;
    // Inside a tunnel the request is the origin's, the same for every cache.
    if (inside_tunnel != nullptr) settings = *inside_tunnel;
    if (options.purge && !options.method_given) settings.method = "PURGE";
    cache.request_length = compose_request(settings, cache.request_text);
    if (cache.request_length == 0) return setup_problem::head_too_long;
    if (!options.purge) return setup_problem::none;
    // The check asks for the stored object only, with the user's lines.
    request_settings check;
    check.method = "GET";
    check.url = url;
    check.omit_accept = options.omit_accept;
    check.keep_alive = settings.keep_alive;
    check.only_if_cached = true;
    check.extra_headers = options.extra_headers.data();
    check.proxy_authorization = proxy_authorization;
    check.http11 = settings.http11;
    cache.check_length = compose_request(check, cache.check_text);
    return cache.check_length != 0 ? setup_problem::none : setup_problem::head_too_long;
}

}  // namespace

setup_problem ready_caches(run_context &run, std::optional<std::int64_t> content_length) {
    const client_options &options = *run.options;
    const cache_list &list = options.caches;
    // One host without a port is taken as -h always took it.
    const bool plain = is_plain_host(list);
    run.cache_count = list.count;
    run.several = list.count > 1;
    for (std::size_t i = 0; i < list.count; ++i) {
        const cache_entry &entry = list.entries[i];
        cache_run &cache = run.caches[i];
        const int port = entry.port != 0 ? entry.port : options.cache_port;
        const char *host = options.cache_host;
        if (!plain) {
            std::memcpy(cache.host_space.data(), entry.host.data(), entry.host.size());
            cache.host_space[entry.host.size()] = '\0';
            host = cache.host_space.data();
        }
        cache.name = name_cache(cache, host, port, run.several);
        cache.target.host = host;
        cache.target.port = static_cast<std::uint16_t>(port & 0xffff);
        cache.target.families = options.families;
        cache.target.bind_host = options.bind_host;
        cache.target.limit_s = run.limit_s;
        cache.link.emplace();

        // A manager page names the cache it is asked of.
        text_buffer own_url{};
        const char *url = options.url.data();
        if (options.manager_page != nullptr && i > 0) {
            if (!manager_url(entry.host, options.manager_page, own_url))
                return setup_problem::url_too_long;
            url = own_url.data();
        }
        if (const setup_problem problem =
                compose_heads(options, cache, url, port, content_length,
                              run.inside_tunnel ? &*run.inside_tunnel : nullptr,
                              run.proxy_authorization, run.has_upload && run.upload.streamed);
            problem != setup_problem::none)
            return problem;
        if (options.verbosity > 0) {
            echo_head(run, i, cache.request_text);
            if (options.purge) echo_head(run, i, cache.check_text);
        }
    }
    return setup_problem::none;
}
