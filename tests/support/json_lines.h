// The JSON objects of a text of JSON lines (-J's standard output), one a
// line, in order: every line must be whole JSON and end with its line feed
// (a parse error, or bytes after the last line feed, throw, so the test
// fails). `J` is nlohmann::json, or ordered_json to check the keys' order.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

template <typename J = nlohmann::json>
std::vector<J> json_lines(std::string_view text) {
    std::vector<J> objects;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1)
        objects.push_back(J::parse(text.substr(start, end - start)));
    if (start != text.size())
        throw std::runtime_error("a JSON line without its line feed: " +
                                 std::string(text.substr(start)));
    return objects;
}
