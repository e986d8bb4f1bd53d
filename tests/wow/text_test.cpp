#include "wow/text.h"

#include <gtest/gtest.h>

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82"
       "a",
       "\xEF\xBF\xBD"
       "a"},                                                     // truncated sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wow::lossy_utf8(c.in), c.want) << c.in;
    EXPECT_EQ(wow::is_valid_utf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(wow::trim_white_space("\x0B\xC2\x85 a b\xE2\x80\xA8\xE3\x80\x80"), "a b");
  // ZERO WIDTH SPACE and the byte-order mark are not White_Space.
  EXPECT_EQ(wow::trim_white_space("\xE2\x80\x8B"
                                  "a\xEF\xBB\xBF"),
            "\xE2\x80\x8B"
            "a\xEF\xBB\xBF");
  EXPECT_EQ(wow::trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(wow::trim_white_space_start(" a "), "a ");
}
