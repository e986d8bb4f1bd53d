// The UTF-8 check, the lossy conversion and the white-space trims.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(base::trim_white_space("\x0B\xC2\x85 a b\xE2\x80\xA8\xE3\x80\x80"), "a b");
  // ZERO WIDTH SPACE and the byte-order mark are not White_Space.
  EXPECT_EQ(base::trim_white_space("\xE2\x80\x8B"
                                   "a\xEF\xBB\xBF"),
            "\xE2\x80\x8B"
            "a\xEF\xBB\xBF");
  EXPECT_EQ(base::trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(base::trim_white_space_start(" a "), "a ");
}

TEST(Text, TrimEndWhiteSpace) {
  EXPECT_EQ(base::trim_white_space_end("a \t\r\n\v\f"), "a");
  EXPECT_EQ(base::trim_white_space_end("a\xC2\xA0\xC2\x85\xE2\x80\x80\xE2\x80\xAF\xE3\x80\x80"
                                       "\xE1\x9A\x80\xE2\x80\xA8\xE2\x81\x9F"),
            "a");
  EXPECT_EQ(base::trim_white_space_end("a\xE2\x80\x8B"),
            "a\xE2\x80\x8B");  // zero width space stays
  EXPECT_EQ(base::trim_white_space_end(" \n"), "");
  EXPECT_EQ(base::trim_white_space_end(" x "), " x");
}

// The check skips ASCII in blocks of 64 and 8 bytes, so every sequence is tried
// at each position in a block, at the very end of the text and before more
// ASCII.
// An ill-formed byte is no white space, whichever end the trim walks from,
// and never makes a neighbour one.
TEST(Text, TrimKeepsIllFormedBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a \xE2\x80", "a \xE2\x80"},    // cut-short U+2028
      {"\xE2\x80 a", "\xE2\x80 a"},    // the same at the start
      {"a\x80\xE2\x80\xA8", "a\x80"},  // stray continuation, then U+2028
      {"a\xC0\xA0", "a\xC0\xA0"},      // overlong space
      {"\xC0\xA0"
       "a",
       "\xC0\xA0"
       "a"},
      {"a\xED\xA0\x80 ", "a\xED\xA0\x80"},                   // surrogate
      {"\xF0\x90\x80\x80\xE3\x80\x80", "\xF0\x90\x80\x80"},  // four-byte character, then U+3000
      {"\x80\x80\x80 ", "\x80\x80\x80"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Text, Utf8CheckAtEveryPositionInAWord) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"\x7F", true},
      {"\xC2\x80", true},               // U+0080
      {"\xDF\xBF", true},               // U+07FF
      {"\xE0\xA0\x80", true},           // U+0800
      {"\xED\x9F\xBF", true},           // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},           // U+E000, just above them
      {"\xEF\xBF\xBF", true},           // U+FFFF
      {"\xF0\x90\x80\x80", true},       // U+10000
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC0\x80", false},              // overlong U+0000
      {"\xC1\xBF", false},              // overlong U+007F
      {"\xE0\x9F\xBF", false},          // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
      {"\xED\xA0\x80", false},          // surrogate U+D800
      {"\xED\xBF\xBF", false},          // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},      // U+110000
      {"\xF5\x80\x80\x80", false},      // lead byte beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFF", false},
      {"\x80", false},  // continuation without a lead
      {"\xBF\xBF", false},
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},  // lead followed by ASCII
      {"\xE2\x28\xA1", false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 72; ++before) {
      for (const std::string after : {"", "z", "abcdefghijklmnop"}) {
        const std::string text = std::string(before, 'a') + c.bytes + after;
        EXPECT_EQ(base::is_valid_utf8(text), c.valid)
            << testing::PrintToString(c.bytes) << " after " << before << " bytes, then "
            << after.size();
      }
    }
  }
  EXPECT_TRUE(base::is_valid_utf8(""));
  EXPECT_TRUE(base::is_valid_utf8(std::string(200, 'a')));
  EXPECT_FALSE(base::is_valid_utf8(std::string(191, 'a') + '\0' + "\x80"));
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Utf8Case {
    std::string in, out;
  };
  const std::vector<Utf8Case> cases = {
      {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},  // cut short: one replacement
      {"\xf0\x9f\x98"
       "x",
       r + "x"},
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xc0\xaf", r + r},                  // overlong
      {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::lossy_utf8(c.in), c.out);
    EXPECT_EQ(base::is_valid_utf8(c.in), c.in == c.out);
  }
}
