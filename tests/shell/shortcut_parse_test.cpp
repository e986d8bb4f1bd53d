/*
 * Checks parse_shortcut: modifiers joined by "+" and then exactly one key, one of KeyA to KeyZ,
 * Digit0 to Digit9 or F1 to F24.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

TEST(ParseShortcut, AcceptsEveryNormalForm) {
  auto s = shell::parse_shortcut("Control+Alt+Shift+Super+KeyF");
  ASSERT_TRUE(s);
  // The four flags follow the order control, alt, shift, super, as the Alt+Shift cases below
  // confirm.
  EXPECT_EQ(*s, (shell::Shortcut{true, true, true, true, "KeyF"}));

  for (std::string key : {"KeyA", "KeyZ", "Digit0", "Digit9", "F1", "F9", "F10", "F24"}) {
    auto parsed = shell::parse_shortcut("Alt+Shift+" + key);
    ASSERT_TRUE(parsed) << key;
    EXPECT_EQ(*parsed, (shell::Shortcut{false, true, true, false, key}));
  }
}

TEST(ParseShortcut, RefusesWhatItCannotGrab) {
  // Refused: wrong modifier names, a leading space, a key that is not last, two keys, lowercase,
  // leading zeros and F numbers outside 1 to 24.
  for (const char* text :
       {"", "Control+Alt", "Control+Alt+", "Control++KeyF", "Control+Alt+Keyf", "Control+Alt+Key",
        "Control+Alt+F0", "Control+Alt+F25", "Control+Alt+F05", "Control+Alt+F100",
        "Control+Alt+Tab", "Ctrl+Alt+KeyF", "Control+KeyF+Alt", "Control+KeyF+KeyG",
        " Control+KeyF", "Control+Digit10"}) {
    EXPECT_FALSE(shell::parse_shortcut(text)) << text;
  }
}

}  // namespace
