// The Basic credentials' base64, against RFC 4648's test vectors.
#include "basic_credentials.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(basic_credentials_test, base64_of_user_colon_password) {
    struct row {
        std::string user;
        std::string password;
        std::string expected;
    };
    // "USER:PASSWORD" spelled out so each of RFC 4648's vectors shows: the
    // 1, 2 and 0 bytes of the last group, with their padding.
    const row rows[] = {
        {"f", "", "Basic Zjo="},                                           // "f:"
        {"fo", "", "Basic Zm86"},                                          // "fo:"
        {"fo", "o", "Basic Zm86bw=="},                                     // "fo:o"
        {"foo", "ba", "Basic Zm9vOmJh"},                                   // "foo:ba"
        {"foo", "bar", "Basic Zm9vOmJhcg=="},                              // "foo:bar"
        {"", "", "Basic Og=="},                                            // ":"
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617
        // Bytes above 127 and the last letters of the alphabet ('+' and '/').
        {"\xfb\xff", "\xbf", "Basic +/86vw=="},
    };
    for (const row &c : rows) {
        std::array<char, 128> out{};
        const std::size_t length = basic_credentials(c.user, c.password, out);
        EXPECT_EQ(std::string(out.data(), length), c.expected) << c.user << ":" << c.password;
        EXPECT_EQ(out[length], '\0');
    }
}

TEST(basic_credentials_test, refuses_what_does_not_fit_with_its_nul) {
    // "Basic " and 8 characters: 15 bytes with the NUL.
    std::array<char, 15> exact{};
    EXPECT_EQ(basic_credentials("foo", "ba", exact), 14u);
    std::array<char, 14> short_by_one{};
    EXPECT_EQ(basic_credentials("foo", "ba", short_by_one), 0u);
}

}  // namespace
