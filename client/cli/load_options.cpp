#include "load_options.h"

#include <array>
#include <cstring>

#include "load_request.h"
#include "load_run.h"
#include "messages.h"
#include "options.h"

namespace {

// A whole number of digits only, from `low` to `high`.
bool read_whole(const char *text, std::uint64_t low, std::uint64_t high, std::uint64_t &value) {
    if (text == nullptr || *text == '\0') return false;
    std::uint64_t number = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        const auto digit = static_cast<std::uint64_t>(*text - '0');
        if (digit > high || number > (high - digit) / 10) return false;
        number = number * 10 + digit;
    }
    if (number < low) return false;
    value = number;
    return true;
}

// Digits, then optionally a point and up to `places` digits, as a whole
// number of 10^-places units, at most `high` of them.
bool read_fixed(const char *text, int places, std::int64_t high, std::int64_t &value) {
    if (text == nullptr || *text == '\0' || *text == '.') return false;
    std::int64_t units = 0;
    int decimals = -1;  // -1: before the point
    for (; *text != '\0'; ++text) {
        if (*text == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (*text < '0' || *text > '9' || decimals == places) return false;
        if (units > high) return false;
        units = units * 10 + (*text - '0');
        if (decimals >= 0) ++decimals;
    }
    if (decimals == 0) return false;  // "5." has no decimal after its point
    for (int d = decimals < 0 ? 0 : decimals; d < places; ++d) {
        if (units > high) return false;
        units *= 10;
    }
    if (units > high) return false;
    value = units;
    return true;
}

struct option_rule {
    std::string_view name;
    std::string_view typed;  // as a usage problem names it
    std::string_view rule;   // what it takes
};

constexpr std::array<option_rule, 10> load_rules = {{
    {"rate", "--rate",
     "a number of requests a second, 0 or more, with up to 3 decimals (0: a closed loop)"},
    {"duration", "--duration", "a number of seconds above 0, with up to 3 decimals"},
    {"requests", "--requests", "a whole number from 1 up"},
    {"connections", "--connections", "a whole number from 1 to 1000000"},
    {"threads", "--threads", "a whole number from 1 to 8"},
    {"objects", "--objects", "a whole number from 1 up"},
    {"zipf", "--zipf", "a popularity exponent, 0 or more (0 is uniform), with up to 6 decimals"},
    {"urls", "--urls", "a file"},
    {"seed", "--seed", "a whole number from 0 to 18446744073709551615"},
    {"send-stamps", "--send-stamps", "no value"},
}};

constexpr std::int64_t max_count = 1'000'000'000'000'000;

const option_rule &rule_of(std::string_view name) {
    for (const option_rule &r : load_rules)
        if (r.name == name) return r;
    return load_rules[0];
}

usage_problem bad(std::string_view name, const char *value) {
    const option_rule &r = rule_of(name);
    return {r.typed, r.rule, value != nullptr ? value : ""};
}

usage_problem conflict(std::string_view option, std::string_view rule) {
    return {option, rule, nullptr};
}

// What a load run's check (--nagios) cannot judge: the figures of one reply,
// which a load run does not keep, and what ends a ping run. Without
// --nagios these are read and have nothing to do, as before.
usage_problem check_conflict(const client_options &o) {
    if (!o.nagios) return {};
    const check_thresholds &t = o.thresholds;
    const struct {
        bool given;
        std::string_view option;
        std::string_view rule;
    } refused[] = {
        {o.fail_on_error, "--fail",
         "with --nagios judges each reply's status; a load run (--rate) counts them by class"},
        {o.expect_status.has_value(), "--expect-status",
         "with --nagios judges each reply's status; a load run (--rate) counts them by class"},
        {o.max_time_us > 0, "--max-time",
         "with --nagios bounds a ping run; a load run (--rate) ends by --duration or --requests"},
        {t.expect_cache.has_value(), "--expect-cache",
         "with --nagios judges one reply; a load run's check (--rate) judges the hit share "
         "(--min-hits)"},
        {!t.expect_layer.empty(), "--expect-layer",
         "with --nagios judges one reply; a load run (--rate) does not read the layer"},
        {t.age_s.warning.has_value(), "--max-age",
         "with --nagios judges one reply's age; a load run (--rate) does not keep it"},
        {t.ttl_s.warning.has_value(), "--min-ttl",
         "with --nagios judges one reply's ttl; a load run (--rate) does not keep it"},
    };
    for (const auto &r : refused)
        if (r.given) return conflict(r.option, r.rule);
    return {};
}

// Options whose work load mode does not do, each with why.
usage_problem ping_conflict(const client_options &o) {
    if (o.ping_mode) return conflict("-g", "is ping mode; --rate is load mode");
    if (o.ping_interval_us != 1'000'000)
        return conflict("-I", "paces ping mode; --rate paces load mode");
    if (o.purge) return conflict("-Z", "purges; load mode (--rate) does not");
    if (o.upload_path != nullptr) return conflict("-P", "uploads; load mode (--rate) does not");
    if (o.max_forwards >= 0) return conflict("-t", "traces; load mode (--rate) does not");
    if (o.ping_details)
        return conflict("-D", "is for ping mode; load mode's summary has its times");
    if (o.explain) return conflict("-E", "explains one reply; load mode (--rate) counts many");
    if (o.caches.count > 1) return conflict("-h", "names one cache in load mode (--rate)");
    return check_conflict(o);
}

// The objects' options against the URL.
usage_problem object_conflict(const client_options &o) {
    const load_options &l = o.load;
    const bool marked = std::string_view(o.url.data()).find(object_mark) != std::string_view::npos;
    if (l.urls_path != nullptr && l.objects > 0)
        return conflict("--urls", "and --objects are two ways to name the objects: one at a time");
    if (l.urls_path != nullptr && marked)
        return conflict("--urls", "names the URLs: the URL argument must not have {n}");
    if (marked && l.objects == 0) return conflict("--objects", "gives the count of {n} in the URL");
    if (l.objects > 0 && !marked) return conflict("--objects", "needs {n} in the URL");
    if (l.zipf_given && l.objects == 0 && l.urls_path == nullptr)
        return conflict("--zipf", "draws among --objects or --urls");
    return {};
}

}  // namespace

bool is_load_option(std::string_view name) {
    for (const option_rule &r : load_rules)
        if (r.name == name) return true;
    return false;
}

usage_problem apply_load_option(load_options &load, std::string_view name, const char *value) {
    std::uint64_t whole = 0;
    std::int64_t fixed = 0;
    if (name != "rate" && load.first_other.empty()) load.first_other = rule_of(name).typed;
    if (name == "rate") {
        if (!read_fixed(value, 3, max_rate_per_s * 1000, fixed)) return bad(name, value);
        load.active = true;
        load.rate.milli_per_s = fixed;
    } else if (name == "duration") {
        if (!read_fixed(value, 3, std::int64_t{1'000'000'000} * 1000, fixed) || fixed == 0)
            return bad(name, value);
        load.duration_ms = fixed;
        load.duration_given = true;
    } else if (name == "requests") {
        if (!read_whole(value, 1, max_count, whole)) return bad(name, value);
        load.requests = static_cast<std::int64_t>(whole);
    } else if (name == "connections") {
        if (!read_whole(value, 1, max_load_connections, whole)) return bad(name, value);
        load.connections = static_cast<int>(whole);
    } else if (name == "threads") {
        if (!read_whole(value, 1, max_load_threads, whole)) return bad(name, value);
        load.threads = static_cast<int>(whole);
    } else if (name == "objects") {
        if (!read_whole(value, 1, max_count, whole)) return bad(name, value);
        load.objects = static_cast<std::int64_t>(whole);
    } else if (name == "zipf") {
        if (!read_fixed(value, 6, std::int64_t{100} * 1'000'000, fixed)) return bad(name, value);
        load.zipf_micro = fixed;
        load.zipf_given = true;
    } else if (name == "urls") {
        if (value == nullptr || *value == '\0') return bad(name, value);
        load.urls_path = value;
    } else if (name == "seed") {
        if (!read_whole(value, 0, UINT64_MAX, whole)) return bad(name, value);
        load.seed = whole;
        load.seed_given = true;
    } else if (name == "send-stamps") {
        load.send_stamps = true;
    }
    return {};
}

usage_problem load_conflict(const client_options &options) {
    const load_options &load = options.load;
    if (!load.active) {
        if (load.first_other.empty()) return {};
        return conflict(load.first_other, "is for load mode, which --rate turns on");
    }
    if (const usage_problem p = ping_conflict(options)) return p;
    return object_conflict(options);
}

void note_load_problem(const usage_problem &problem, usage_note &note) {
    if (problem.value != nullptr)
        note_usage(note, "client: %.*s takes %.*s, not \"%s\"\n",
                   static_cast<int>(problem.option.size()), problem.option.data(),
                   static_cast<int>(problem.rule.size()), problem.rule.data(), problem.value);
    else
        note_usage(note, "client: %.*s %.*s\n", static_cast<int>(problem.option.size()),
                   problem.option.data(), static_cast<int>(problem.rule.size()),
                   problem.rule.data());
}
