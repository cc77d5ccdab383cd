// The HTTP working group's structured-field test records (a copy with its
// licence in tests/data/structured-field-tests; SOURCE there names the
// commit), every one of header type "list", read as Cache-Status lines: one
// line per string of the record's "raw", in order. A record that must fail
// reads as malformed; any other does not, and its last member (the cache
// nearest the client) is named as the record expects, a token or a string,
// with the "hit" and "ttl" it expects. The working group's records carry
// neither parameter, so records of the same form with Cache-Status members
// follow them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cache_status_field.h"

namespace {

using json = nlohmann::json;

// The copied files that hold records of header type "list".
constexpr std::array<const char *, 9> suite_files = {
    "examples.json", "key-generated.json", "large-generated.json", "list.json",  "listlist.json",
    "number.json",   "param-list.json",    "param-listlist.json",  "token.json",
};

// What the record says of the member nearest the client.
struct expected_member {
    bool present = false;
    bool named = false;
    bool quoted = false;
    std::string name;
    bool hit = false;
    bool has_ttl = false;
    std::int64_t ttl = 0;
};

// A List member is [bare item, parameters] or, for an inner list,
// [[items], parameters]; a token is {"__type": "token", "value": ...} and a
// string a JSON string. Parameters are [name, value] pairs.
expected_member last_member_of(const json &list) {
    expected_member expected;
    if (list.empty()) return expected;
    expected.present = true;
    const json &member = list.back();
    const json &item = member.at(0);
    if (item.is_string()) {
        expected.named = expected.quoted = true;
        expected.name = item.get<std::string>();
    } else if (item.is_object() && item.at("__type") == "token") {
        expected.named = true;
        expected.name = item.at("value").get<std::string>();
    }
    for (const json &parameter : member.at(1)) {
        const json &value = parameter.at(1);
        if (parameter.at(0) == "hit") expected.hit = value.is_boolean() && value.get<bool>();
        if (parameter.at(0) == "ttl") {
            expected.has_ttl = value.is_number_integer();
            expected.ttl = expected.has_ttl ? value.get<std::int64_t>() : 0;
        }
    }
    return expected;
}

// Reads the record's lines and checks them against it; the record's name
// is in every failure.
void check_record(const json &record, const std::string &file) {
    const std::string name = file + ": " + record.at("name").get<std::string>();
    SCOPED_TRACE(name);
    // The lines outlive the reading, whose names are views into them.
    const auto lines = record.at("raw").get<std::vector<std::string>>();
    cache_status_reading reading;
    std::size_t raw_size = 0;
    for (const std::string &line : lines) {
        raw_size += line.size();
        cache_status_read_line(reading, line);
    }
    EXPECT_TRUE(reading.present);
    if (record.value("must_fail", false)) {
        EXPECT_TRUE(reading.malformed);
        return;
    }
    // A record that may fail says nothing when it does.
    if (record.value("can_fail", false) && reading.malformed) return;
    ASSERT_FALSE(reading.malformed);
    const expected_member expected = last_member_of(record.at("expected"));
    ASSERT_EQ(reading.has_member, expected.present);
    if (!expected.present) return;
    const cache_status_member &member = reading.last_member;
    EXPECT_EQ(member.named, expected.named);
    EXPECT_EQ(member.quoted, expected.quoted);
    if (expected.named) {
        std::vector<char> copied(raw_size + 1);
        const std::size_t length = cache_status_name_copy(member, copied);
        ASSERT_NE(length, no_cache_status_name);
        EXPECT_EQ(std::string(copied.data(), length), expected.name);
    }
    EXPECT_EQ(member.hit, expected.hit);
    EXPECT_EQ(member.has_ttl, expected.has_ttl);
    if (expected.has_ttl) {
        EXPECT_EQ(member.ttl, expected.ttl);
    }
}

void check_list_records(const json &records, const std::string &file) {
    std::size_t lists = 0;
    for (const json &record : records) {
        if (record.at("header_type") != "list") continue;
        ++lists;
        check_record(record, file);
    }
    // Each file is here for its List records: none read means a wrong file.
    EXPECT_GT(lists, 0u) << file;
}

TEST(structured_field_suite_test, every_list_record_of_the_working_groups_tests) {
    for (const char *file : suite_files) {
        std::ifstream in(std::string(STRUCTURED_FIELD_TESTS_DIR) + "/" + file);
        ASSERT_TRUE(in) << "cannot open " << file << " in " << STRUCTURED_FIELD_TESTS_DIR;
        check_list_records(json::parse(in), file);
    }
}

// Records of the same form whose members say what a cache did.
TEST(structured_field_suite_test, list_records_of_cache_status_members) {
    const json records = json::parse(R"([
      {"name": "a hit with a ttl after a miss", "header_type": "list",
       "raw": ["Shield; fwd=miss, Edge; hit; ttl=30"],
       "expected": [[{"__type": "token", "value": "Shield"}, [["fwd", {"__type": "token", "value": "miss"}]]],
                    [{"__type": "token", "value": "Edge"}, [["hit", true], ["ttl", 30]]]]},
      {"name": "hit false and a negative ttl", "header_type": "list",
       "raw": ["Edge; hit=?0; ttl=-5"],
       "expected": [[{"__type": "token", "value": "Edge"}, [["hit", false], ["ttl", -5]]]]},
      {"name": "a hit that is an Integer is no hit", "header_type": "list",
       "raw": ["Edge; hit=1"],
       "expected": [[{"__type": "token", "value": "Edge"}, [["hit", 1]]]]},
      {"name": "a ttl that is a Decimal is no ttl", "header_type": "list",
       "raw": ["\"my \\\"edge\\\"\"; hit; ttl=1.5"],
       "expected": [["my \"edge\"", [["hit", true], ["ttl", 1.5]]]]},
      {"name": "a later parameter replaces an earlier one", "header_type": "list",
       "raw": ["Edge; ttl=5; hit; ttl=9; hit=?0"],
       "expected": [[{"__type": "token", "value": "Edge"}, [["ttl", 9], ["hit", false]]]]},
      {"name": "a ttl of fifteen digits as it is", "header_type": "list",
       "raw": ["Edge; hit; ttl=999999999999999"],
       "expected": [[{"__type": "token", "value": "Edge"}, [["hit", true], ["ttl", 999999999999999]]]]},
      {"name": "an inner list names no cache", "header_type": "list",
       "raw": ["Edge; hit; ttl=1", "(a b); hit; ttl=3"],
       "expected": [[{"__type": "token", "value": "Edge"}, [["hit", true], ["ttl", 1]]],
                    [[[{"__type": "token", "value": "a"}, []], [{"__type": "token", "value": "b"}, []]],
                     [["hit", true], ["ttl", 3]]]]},
      {"name": "the member nearest the client on the last line", "header_type": "list",
       "raw": ["Edge; hit; ttl=7", "Browser; fwd=miss"],
       "expected": [[{"__type": "token", "value": "Edge"}, [["hit", true], ["ttl", 7]]],
                    [{"__type": "token", "value": "Browser"}, [["fwd", {"__type": "token", "value": "miss"}]]]]},
      {"name": "an upper-case parameter name", "header_type": "list",
       "raw": ["Edge; HIT"], "must_fail": true},
      {"name": "an empty line after a member", "header_type": "list",
       "raw": ["Edge; hit", ""], "must_fail": true},
      {"name": "an empty line before a member", "header_type": "list",
       "raw": ["", "Edge; hit"], "must_fail": true},
      {"name": "empty lines alone", "header_type": "list",
       "raw": ["", ""], "must_fail": true},
      {"name": "one empty line is an empty List", "header_type": "list",
       "raw": [""], "expected": []}
    ])");
    check_list_records(records, "Cache-Status records");
}

}  // namespace
