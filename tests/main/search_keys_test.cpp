/*
 * Tests three things. check_search_keys turns a typed key combination into a normal form, or
 * returns one of five fixed refusal texts. resolve_search_keys and build_search_shortcut turn the
 * stored combination into the shortcut in force. open_site_page opens only paths from an exact
 * list. In the normal form, modifiers come in the order Control, Alt, Shift, Super, followed by
 * the single key. Each test compares whole strings, so a change to any message or to the order of
 * the parts shows up here.
 */
#include "main/search_keys.h"

#include <gtest/gtest.h>

#include "main/site_pages.h"
#include "site/http.h"
#include "support/fake_shell.h"

namespace {

// The five refusal texts, compared word for word. Going by the cases, M1 covers a key name that is
// not accepted, M2 a missing key, M3 fewer than two distinct modifiers, M4 Control+Alt with a
// letter or digit and no Shift, and M5 a reserved combination.
const std::string M1 =
    "Use a letter, a number or a function key, with Ctrl, Alt or Shift held down.";
const std::string M2 = "Hold the modifier keys and press a letter, a number or a function key.";
const std::string M3 =
    "Hold at least two of Ctrl, Alt and Shift, so it cannot clash with typing or a single "
    "shortcut.";
const std::string M4 =
    "Ctrl and Alt together type symbols on some keyboards. Add Shift, or use a function key.";
const std::string M5 =
    "Windows, macOS, browsers or other common programs already use that combination. Choose "
    "another.";

// The normal form, or the refusal message.
std::string outcome(const std::string& text) {
  // Both branches are folded into one string, so a single table column holds either a normal form
  // or a refusal text.
  auto result = vede::check_search_keys(text);
  return result ? *result : result.error();
}

TEST(CheckSearchKeys, Table) {
  struct Case {
    std::string text;
    std::string result;
  };
  // Aliases fold together: Ctrl and Control become Control, Cmd, Command, Meta and Super become
  // Super, and Option becomes Alt. Empty parts from doubled or trailing plus signs are skipped.
  // The order typed does not matter. Names are case-sensitive, so "ctrl" gives M1. Function keys
  // run from F1 to F24 with no leading zero, so F0, F25, F05 and F100 all give M1. A repeated
  // modifier counts once, so Ctrl+Ctrl+KeyF has one modifier and gives M3.
  const Case cases[] = {
      {"Ctrl+Alt+Shift+KeyF", "Control+Alt+Shift+KeyF"},
      {"KeyF+Shift+Alt+Ctrl", "Control+Alt+Shift+KeyF"},
      {"Ctrl + Shift + Alt + KeyF", "Control+Alt+Shift+KeyF"},
      {"Ctrl++Alt+Shift+KeyF+", "Control+Alt+Shift+KeyF"},
      {"\t Ctrl\xC2\xA0+\xE3\x80\x80"
       "Alt+Shift+KeyF\xE2\x80\xA8",
       "Control+Alt+Shift+KeyF"},
      {"Cmd+Option+KeyK", "Alt+Super+KeyK"},
      {"Command+Meta+Super+Alt+Digit0", "Alt+Super+Digit0"},
      {"Ctrl+Control+Alt+F5", "Control+Alt+F5"},
      {"Ctrl+Alt+F24", "Control+Alt+F24"},
      {"Ctrl+Alt+F12", M5},
      {"Ctrl+Alt+KeyS", M4},
      {"Ctrl+Alt+KeyK", M4},
      {"Ctrl+Alt+Digit7", M4},
      {"Meta+Shift+Digit3", M5},
      {"ctrl+alt+shift+keyf", M1},
      {"Ctrl+Alt+Shift+Keyf", M1},
      {"Ctrl+Alt+Shift+F0", M1},
      {"Ctrl+Alt+Shift+F25", M1},
      {"Ctrl+Alt+Shift+F05", M1},
      {"Ctrl+Alt+Shift+F100", M1},
      {"Ctrl+Alt+Shift+F+1", M1},
      {"Ctrl+Alt+Shift+F", M1},
      {"Ctrl+Alt+Shift+KeyF+KeyG", M1},
      {"Ctrl+Alt+Shift+Tab", M1},
      {"KeyF+KeyG+Shift", M1},  // the second key ends it before the modifiers count
      {"Ctrl+Alt+Shift", M2},
      {"", M2},
      {" + ++ +", M2},
      {"Shift+KeyF", M3},
      {"KeyF", M3},
      {"Ctrl+Ctrl+KeyF", M3},
      {"Shift+Super+F1", "Shift+Super+F1"},
      {"Control+Shift+KeyT", M5},
  };
  // The input text is printed with each failure, so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.text;
}

// Every reserved combination must be refused, either by the reserved rule (M5) or by an earlier
// rule. Tab, Escape and Delete are not accepted as keys at all, so their rows give M1 before the
// reserved list is checked.
TEST(CheckSearchKeys, ReservedCombinations) {
  // Written in normal form; the nine that an earlier rule refuses first are
  // marked with that rule's message.
  const std::pair<std::string, std::string> reserved[] = {
      {"Control+Alt+Delete", M1}, {"Control+Shift+Escape", M1}, {"Alt+Shift+Tab", M1},
      {"Control+Shift+Tab", M1},  {"Control+Alt+Tab", M1},      {"Control+Shift+KeyT", M5},
      {"Control+Shift+KeyN", M5}, {"Control+Shift+KeyI", M5},   {"Control+Shift+KeyJ", M5},
      {"Control+Shift+KeyC", M5}, {"Control+Shift+KeyV", M5},   {"Control+Shift+KeyB", M5},
      {"Control+Shift+KeyP", M5}, {"Control+Shift+KeyW", M5},   {"Control+Shift+KeyR", M5},
      {"Control+Shift+KeyZ", M5}, {"Control+Shift+KeyS", M5},   {"Control+Shift+KeyM", M5},
      {"Control+Shift+KeyD", M5}, {"Control+Shift+KeyO", M5},   {"Control+Shift+KeyF", M5},
      {"Control+Shift+KeyG", M5}, {"Control+Shift+KeyE", M5},   {"Control+Shift+KeyA", M5},
      {"Control+Shift+KeyL", M5}, {"Control+Shift+KeyK", M5},   {"Control+Shift+KeyH", M5},
      {"Control+Shift+KeyU", M5}, {"Control+Alt+F12", M5},      {"Control+Alt+KeyS", M4},
      {"Control+Alt+KeyD", M4},   {"Control+Alt+KeyM", M4},     {"Shift+Super+Digit3", M5},
      {"Shift+Super+Digit4", M5}, {"Shift+Super+Digit5", M5},   {"Shift+Super+KeyT", M5},
      {"Shift+Super+KeyN", M5},   {"Shift+Super+KeyZ", M5},     {"Shift+Super+KeyQ", M5},
      {"Alt+Super+Escape", M1},   {"Alt+Super+KeyD", M5},       {"Alt+Super+KeyW", M5},
      {"Control+Super+KeyQ", M5}, {"Control+Super+KeyF", M5},
  };
  // Pins the list at 44 entries, so a row that is added or dropped here is noticed.
  ASSERT_EQ(std::size(reserved), 44u);
  for (const auto& [text, message] : reserved) EXPECT_EQ(outcome(text), message) << text;
  // Near neighbours stay allowed.
  for (std::string text : {"Control+Shift+KeyQ", "Control+Alt+F11", "Shift+Super+Digit6",
                           "Alt+Shift+KeyT", "Control+Alt+Shift+KeyT"})
    EXPECT_EQ(outcome(text), text);
}

// Only the first character is removed, and the digits are not checked: "F05" gives "05" and a bare
// "F" gives an empty string.
TEST(CheckSearchKeys, SplitFkeyNumberDropsTheFirstCharacter) {
  EXPECT_EQ(vede::split_fkey_number("F05"), "05");
  EXPECT_EQ(vede::split_fkey_number("F1"), "1");
  EXPECT_EQ(vede::split_fkey_number("F"), "");
}

// Shortcut fields run Control, Alt, Shift, Super, then the key. So Shift+Super+F7 gives {false,
// false, true, true, "F7"}, and the default Control+Alt+Shift+KeyF gives {true, true, true, false,
// "KeyF"}.
TEST(SearchShortcut, StoredKeysInForceElseTheDefault) {
  vede::Config c;
  const shell::Shortcut fallback{true, true, true, false, "KeyF"};
  EXPECT_EQ(vede::resolve_search_keys(c), "Control+Alt+Shift+KeyF");
  EXPECT_EQ(vede::build_search_shortcut(c), fallback);

  c.hotkey_keys = " Shift + Cmd + F7 ";  // hand-edited but valid: its normal form
  EXPECT_EQ(vede::resolve_search_keys(c), "Shift+Super+F7");
  EXPECT_EQ(vede::build_search_shortcut(c), (shell::Shortcut{false, false, true, true, "F7"}));

  // A stored value that check_search_keys refuses, or an empty one, falls back to the default. The
  // stored text is never used as it stands.
  for (std::string bad : {"Ctrl+Alt+KeyK", "Control+Shift+KeyT", "junk", ""}) {
    c.hotkey_keys = bad;
    EXPECT_EQ(vede::resolve_search_keys(c), "Control+Alt+Shift+KeyF") << bad;
    EXPECT_EQ(vede::build_search_shortcut(c), fallback) << bad;
  }
}

// Each page in kSitePages opens as site_base() plus the path, in the order called. Near misses are
// not opened: a different case, a trailing slash, a missing leading slash, a query, a full address
// and a dot segment are all left out.
TEST(OpenSitePage, OnlyTheTenPathsExactly) {
  auto& app = fake_shell::new_app();
  for (const char* page : vede::kSitePages) vede::open_site_page(app, page);
  for (std::string page : {"/Vivure", "/vivure/", "vivure", "", "/", "/vivure/auctions?x",
                           "https://elsewhere.example", "/account/../admin"})
    vede::open_site_page(app, page);

  std::vector<std::string> expected;
  for (std::string page : {"/vivure", "/account", "/addon", "/privacy", "/vivure/auctions",
                           "/market", "/deals", "/movers", "/alerts", "/watchlist"})
    expected.push_back(site::site_base() + page);
  EXPECT_EQ(fake_shell::opened_urls(app), expected);

  fake_shell::set_options(app, {.fail_open_url = true});  // a failing browser is ignored
  vede::open_site_page(app, "/deals");
  // The eleventh address is still recorded while the opener fails, and open_site_page reports
  // nothing back.
  EXPECT_EQ(fake_shell::opened_urls(app).size(), 11u);
}

}  // namespace
