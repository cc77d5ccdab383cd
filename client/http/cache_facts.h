// What a reply's head says about its copy in the caches, in whole seconds:
// how old it is, how long a shared cache may keep it fresh, how much of that
// is left, and which cache answered.
//
//  - age: the first Age value, when it is digits; a greater one than 2^31
//    counts as 2^31, as every delta-seconds value here does.
//  - lifetime and its source, the first that applies: Cache-Control no-store
//    or private (without field names) -> none; s-maxage=N -> N; max-age=N
//    -> N (an argument that is not delta-seconds counts as 0, greater ones
//    as 2^31); Expires -> Expires minus Date, at least 0, and 0 when Expires
//    is not a date; Last-Modified on a status cacheable by default -> a
//    tenth of Date minus Last-Modified, rounded down, at least 0. Without a
//    Date that is a date, the response time stands for it.
//  - ttl: the lifetime minus the current age, the greater of the apparent
//    age (response time minus Date, at least 0) and the corrected age (Age,
//    0 without one, plus response time minus request time); stale when it
//    is 0 or less.
//  - answered by, from the header the cache verdict came from: Cache-Status
//    -> the member nearest the client with "hit", or "origin" when none has
//    it; X-Cache -> for its element nearest the client that says HIT, the
//    X-Served-By element at the same position when that list is as long;
//    Via -> the received-by name of the element nearest the client whose
//    Traffic Server code says hit.
//  - cache ttl: the ttl parameter of the Cache-Status member that answered,
//    or of the last member when none hit; at most 2^31.
// Headers are read as reply_head.h says; each single-valued one (Age, Date,
// Expires, Last-Modified) from its first line. Arithmetic saturates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

enum class lifetime_source { none, no_store, is_private, s_maxage, max_age, expires, heuristic };

/// The source's name in the reports, or nullptr for none.
constexpr const char *lifetime_source_text(lifetime_source source) {
    switch (source) {
        case lifetime_source::no_store:
            return "no-store";
        case lifetime_source::is_private:
            return "private";
        case lifetime_source::s_maxage:
            return "s-maxage";
        case lifetime_source::max_age:
            return "max-age";
        case lifetime_source::expires:
            return "expires";
        case lifetime_source::heuristic:
            return "heuristic";
        case lifetime_source::none:
            break;
    }
    return nullptr;
}

/// The most bytes of a cache's name kept; a longer name is not known.
inline constexpr std::size_t layer_name_limit = 256;

/// A cache's name, copied out of the head so the facts stand alone.
struct layer_name {
    std::array<char, layer_name_limit> bytes{};
    std::size_t length = 0;  // 0: not known

    std::string_view text() const { return {bytes.data(), length}; }
};

struct cache_facts {
    std::optional<std::int64_t> age;
    std::optional<std::int64_t> lifetime;
    lifetime_source source = lifetime_source::none;
    std::optional<std::int64_t> ttl;
    std::optional<bool> stale;
    layer_name answered_by;
    std::optional<std::int64_t> cache_ttl;
};

/// The facts of the reply whose first bytes are `kept` (cut anywhere), for
/// a request sent at `request_time` and a reply head received at
/// `response_time`, both epoch seconds. Nothing is known without a final
/// status line. Allocates nothing and reads nothing outside `kept`.
cache_facts read_cache_facts(std::string_view kept, std::int64_t request_time,
                             std::int64_t response_time);
