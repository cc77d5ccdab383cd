// The authority of a URL as it is written, for a Host line.
#pragma once

#include <string_view>

/// "host:port" of "scheme://user@host:port/path" as written (user
/// information before '@' dropped); empty when the URL has no authority
/// ("u", "*", "host:80/path", "/a://b").
std::string_view url_authority(std::string_view url);
