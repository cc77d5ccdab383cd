// Feeds arbitrary bytes to the reading of a reply's head: the facts must be
// the same on a second reading, any status must be a final one in 100..599,
// a reply without a status has no cache verdict, and a cut of the bytes at a
// line's end must show either no status or the status of the whole. The
// cache facts, for ordinary and for extreme clock readings, must agree with
// each other: a ttl exactly when there is a lifetime, stale exactly when the
// ttl is 0 or less, never more ttl than lifetime, nothing without a status,
// no Age or cache ttl over 2^31. The bytes shown with their controls as '?'
// hold no control any more: no character is cut or formed across a '?'.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "cache_control_field.h"
#include "cache_facts.h"
#include "chars.h"
#include "reply_head.h"

namespace {

// An exact-size copy, so that a read past the end is caught.
struct exact_copy {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
    exact_copy(const std::uint8_t *data, std::size_t length)
        : bytes(new char[length]), size(length) {
        if (length > 0) std::memcpy(bytes.get(), data, length);
    }
    std::string_view text() const { return {bytes.get(), size}; }
};

head_facts read_copy(const std::uint8_t *data, std::size_t size) {
    const exact_copy copy(data, size);
    return read_reply_head(copy.text());
}

bool same(const cache_facts &a, const cache_facts &b) {
    return a.age == b.age && a.lifetime == b.lifetime && a.source == b.source && a.ttl == b.ttl &&
           a.stale == b.stale && a.answered_by.text() == b.answered_by.text() &&
           a.cache_ttl == b.cache_ttl;
}

void check_facts(const std::uint8_t *data, std::size_t size, const head_facts &head,
                 std::int64_t request_time, std::int64_t response_time) {
    const exact_copy copy(data, size);
    const cache_facts facts = read_cache_facts(copy.text(), request_time, response_time);
    if (!same(facts, read_cache_facts(copy.text(), request_time, response_time))) __builtin_trap();
    if (head.status == -1 && (facts.age || facts.source != lifetime_source::none ||
                              facts.answered_by.length != 0 || facts.cache_ttl)) {
        __builtin_trap();
    }
    if (facts.age && (*facts.age < 0 || *facts.age > delta_seconds_limit)) __builtin_trap();
    if (facts.cache_ttl && *facts.cache_ttl > delta_seconds_limit) __builtin_trap();
    const bool explicit_lifetime =
        facts.source == lifetime_source::s_maxage || facts.source == lifetime_source::max_age ||
        facts.source == lifetime_source::expires || facts.source == lifetime_source::heuristic;
    if (facts.lifetime.has_value() != explicit_lifetime) __builtin_trap();
    if (facts.lifetime && *facts.lifetime < 0) __builtin_trap();
    if ((facts.source == lifetime_source::s_maxage || facts.source == lifetime_source::max_age) &&
        *facts.lifetime > delta_seconds_limit) {
        __builtin_trap();
    }
    if (facts.ttl.has_value() != facts.lifetime.has_value()) __builtin_trap();
    if (facts.stale.has_value() != facts.ttl.has_value()) __builtin_trap();
    if (facts.ttl && (*facts.stale != (*facts.ttl <= 0) || *facts.ttl > *facts.lifetime))
        __builtin_trap();
    if (facts.answered_by.length > facts.answered_by.bytes.size()) __builtin_trap();
    const bool names_layers = head.source == verdict_source::cache_status ||
                              head.source == verdict_source::x_cache ||
                              head.source == verdict_source::via;
    if (facts.answered_by.length > 0 && !names_layers) __builtin_trap();
    if (facts.cache_ttl && head.source != verdict_source::cache_status) __builtin_trap();
}

// The text with each control as '?', as the report lines show it.
std::string shown(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const shown_char c = shown_char_at(text, at);
        if (c.length == 0 || c.length > text.size() - at) __builtin_trap();
        out.append(c.control ? "?" : text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

void check_shown(const std::uint8_t *data, std::size_t size) {
    const exact_copy copy(data, size);
    const std::string once = shown(copy.text());
    if (shown(once) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const head_facts facts = read_copy(data, size);
    const head_facts again = read_copy(data, size);
    if (facts.status != again.status || facts.cache != again.cache || facts.source != again.source)
        __builtin_trap();
    if (facts.status != -1 &&
        (facts.status < 101 || facts.status > 599 || (facts.status < 200 && facts.status != 101))) {
        __builtin_trap();
    }
    if (facts.status == -1 && facts.cache != cache_verdict::unknown) __builtin_trap();
    if ((cache_verdict_text(facts.cache) == nullptr) != (facts.cache == cache_verdict::unknown)) {
        __builtin_trap();
    }
    if (facts.source == verdict_source::none && facts.cache != cache_verdict::unknown)
        __builtin_trap();
    for (std::size_t cut = 0; cut < size; ++cut) {
        if (data[cut] != '\n') continue;
        const int status = read_copy(data, cut + 1).status;
        if (status != -1 && status != facts.status) __builtin_trap();
    }
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    check_facts(data, size, facts, 1'700'000'000, 1'700'000'002);
    check_facts(data, size, facts, least, most);
    check_facts(data, size, facts, most, least);
    check_shown(data, size);
    return 0;
}
