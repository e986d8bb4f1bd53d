#include "wow/text.h"

#include <gtest/gtest.h>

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
