// The detail a failure line quotes from a peer (a tunnel's refusal, a TLS
// failure): bounded, and shown without the controls that steer a terminal.
#include "detail_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(detail_text_test, controls_become_question_marks_and_no_character_is_cut) {
    const std::string room(detail_text::capacity - 2, 'x');
    struct row {
        const char *name;
        std::string words;
        std::string kept;
    };
    const row rows[] = {
        {"plain words", "403 Forbidden", "403 Forbidden"},
        {"C0, tab and DEL", "403 \x1b[2J\tno\x7f", "403 ?[2J?no?"},
        {"C1 as UTF-8 and as a byte",
         "403 \xc2\x9b"
         "1m\x9b"
         "1m",
         "403 ?1m?1m"},
        {"bidirectional controls",
         "403 \xe2\x80\xae"
         "dle\xe2\x81\xa6",
         "403 ?dle?"},
        {"other characters stay", "403 Interdit \xc3\xa9t\xc3\xa9 \xe2\x82\xac",
         "403 Interdit \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"cut at the capacity", std::string(detail_text::capacity + 5, 'y'),
         std::string(detail_text::capacity, 'y')},
        {"a control takes one byte of room",
         room + "\xe2\x80\xae\xe2\x80\xae"
                "z",
         room + "??"},
        {"a character that does not fit is left out", room + "\xe2\x82\xac", room},
        {"one that just fits is kept", room + "\xc3\xa9", room + "\xc3\xa9"},
    };
    for (const row &r : rows) {
        detail_text detail;
        detail.assign(r.words);
        EXPECT_EQ(std::string(detail.text()), r.kept) << r.name;
    }
}

}  // namespace
