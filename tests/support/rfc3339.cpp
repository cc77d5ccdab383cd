#include "rfc3339.h"

#include <ctime>
#include <regex>

namespace {

// The instant of `text` in `form` (its seventh group the fraction), in
// units of which a second has `per_second`; -1 when it is not of that form.
long long instant_of(const std::string &text, const std::regex &form, long long per_second) {
    std::smatch m;
    if (!std::regex_match(text, m, form)) return -1;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    return static_cast<long long>(timegm(&t)) * per_second + std::stoll(m[7]);
}

}  // namespace

long long rfc3339_us(const std::string &text) {
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6})Z)");
    return instant_of(text, form, 1'000'000);
}

long long rfc3339_ns(const std::string &text) {
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{9})Z)");
    return instant_of(text, form, 1'000'000'000);
}
