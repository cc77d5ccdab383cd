// The histogram rule is written twice, in the tool (-G, report/histogram)
// and in client-plot (histogram_buckets): both must put the same totals in
// the same buckets, and widen the edges the same way. The tool's buckets
// are read from its -G text, client-plot's from its own functions, fed the
// same run's -J lines or the same totals.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "histogram_text.h"
#include "run_client.h"
#include "scripted_cache.h"
#include "series_statistics.h"
#include "temp_path.h"

namespace {

struct bucket {
    int low = 0;  // the edges' exponents: [2^low, 2^high) microseconds
    int high = 0;
    long long count = 0;
    bool operator==(const bucket &) const = default;
};

std::ostream &operator<<(std::ostream &out, const bucket &b) {
    return out << "[2^" << b.low << ", 2^" << b.high << ") " << b.count;
}

// The exponent of a power of two of microseconds given as milliseconds
// with three decimals ("0.512"); -1 when it is no power of two.
int exponent_of(const std::string &whole, const std::string &thousandths) {
    unsigned __int128 us = 0;
    for (const char c : whole + thousandths) us = us * 10 + static_cast<unsigned>(c - '0');
    if (us == 0 || (us & (us - 1)) != 0) return -1;
    int exponent = 0;
    while (us > 1) {
        us >>= 1;
        ++exponent;
    }
    return exponent;
}

// The buckets of -G's rows, "  LOW - HIGH ms |### COUNT[ p50][ p99]", among
// other lines.
std::vector<bucket> tool_buckets(const std::string &text) {
    static const std::regex row(
        R"(^ +(\d+)\.(\d{3}) - +(\d+)\.(\d{3}) ms \|#* (\d+)( p50)?( p99)?$)");
    std::vector<bucket> buckets;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        buckets.push_back({exponent_of(m[1], m[2]), exponent_of(m[3], m[4]), std::stoll(m[5])});
    }
    return buckets;
}

// Loads client-plot as a module and prints its buckets, one "LOW HIGH
// COUNT" line each (the edges' exponents), for the run in a -J file
// ("run FILE": the totals its picture takes) or for totals given.
constexpr const char *plot_script = R"(import importlib.machinery, sys, types
tool = sys.argv[1]
module = types.ModuleType("client_plot")
module.__file__ = tool
importlib.machinery.SourceFileLoader("client_plot", tool).exec_module(module)
if sys.argv[2] == "run":
    with open(sys.argv[3], "rb") as stream:
        run = module.read_run(stream)
    totals = [e.total_us for e in run.exchanges if e.kind != "failed"]
else:
    totals = [int(t) for t in sys.argv[3:]]
for low, high, count in module.histogram_buckets(totals)[1]:
    print(low.bit_length() - 1, high.bit_length() - 1, count)
)";

std::vector<bucket> plot_buckets(const std::string &arguments) {
    const temp_file script(plot_script);
    const std::string command = std::string("'") + PYTHON_PATH + "' '" + script.path() + "' '" +
                                CLIENT_PLOT_PATH + "' " + arguments;
    FILE *output = popen(command.c_str(), "r");
    std::vector<bucket> buckets;
    if (output == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return buckets;
    }
    bucket b;
    while (std::fscanf(output, "%d %d %lld", &b.low, &b.high, &b.count) == 3) buckets.push_back(b);
    EXPECT_EQ(pclose(output), 0) << command;
    return buckets;
}

long long sum_of(const std::vector<bucket> &buckets) {
    long long sum = 0;
    for (const bucket &b : buckets) sum += b.count;
    return sum;
}

TEST(histogram_agreement_test, the_tool_and_client_plot_bucket_one_run_alike) {
    // Replies held back from nothing to 64 ms: the totals spread over
    // several powers of two.
    const std::vector<int> delays = {0, 0, 0, 0, 0,  0,  1,  1,  2, 2,
                                     4, 4, 8, 8, 16, 16, 32, 64, 0, 0};
    scripted_cache cache({.reply = "HTTP/1.0 200 OK\r\n\r\nok", .delays_ms = delays});
    const client_result r =
        run_client({"-g", std::to_string(delays.size()), "-I", "0.001", "-G", "-J", "-h",
                    "127.0.0.1", "-p", std::to_string(cache.port()), "u"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<bucket> tool = tool_buckets(r.err);
    ASSERT_EQ(sum_of(tool), static_cast<long long>(delays.size())) << r.err;
    const temp_file run(r.out);
    EXPECT_EQ(plot_buckets("run '" + run.path() + "'"), tool) << r.err << r.out;
}

TEST(histogram_agreement_test, the_tool_and_client_plot_widen_the_edges_alike) {
    struct row {
        const char *name;
        std::vector<std::int64_t> totals_us;
        std::size_t rows;  // how many buckets the rule makes of them
    };
    const row rows[] = {
        {"under 1 us counts as 1 us", {0, 1, 3}, 2},
        {"twelve powers of two stay", {1, 2048}, 12},
        {"thirteen widen to powers of four", {1, 4096}, 7},
        {"forty powers widen to powers of sixteen",
         {0, 1, 700, 5000, 1 << 20, 3LL << 30, 1LL << 40},
         11},
        {"a series over fifteen powers of two",
         {100, 130, 250, 260, 900, 1100, 4000, 70'000, 70'001, 2'000'000},
         8},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        series_statistics s;
        std::string totals;
        for (const std::int64_t t : c.totals_us) {
            statistics_add(s, t);
            totals += " " + std::to_string(t);
        }
        std::array<char, 4096> space{};
        text_sink out{space};
        format_series_histogram(out, s);
        statistics_release(s);
        const std::vector<bucket> tool = tool_buckets(std::string(out.text()));
        EXPECT_EQ(tool.size(), c.rows) << out.text();
        EXPECT_EQ(sum_of(tool), static_cast<long long>(c.totals_us.size())) << out.text();
        EXPECT_EQ(plot_buckets("totals" + totals), tool) << out.text();
    }
}

}  // namespace
