#include "rfc3339.h"

#include <ctime>
#include <regex>

long long rfc3339_us(const std::string &text) {
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6})Z)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return -1;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    return static_cast<long long>(timegm(&t)) * 1'000'000 + std::stoll(m[7]);
}
