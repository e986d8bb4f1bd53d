// The key-combination rules of the search shortcut.
#include "main/search_keys.h"

#include <array>
#include <string_view>

#include "base/utf8.h"

namespace vede {

namespace {

// kM1 to kM5 are the refusals of check_search_keys, in the order its checks run: a bad or second
// key word, no key at all, fewer than two modifiers, Ctrl and Alt alone with a non-function key,
// and a reserved combination.
constexpr const char* kM1 =
    "Use a letter, a number or a function key, with Ctrl, Alt or Shift held down.";
constexpr const char* kM2 =
    "Hold the modifier keys and press a letter, a number or a function key.";
constexpr const char* kM3 =
    "Hold at least two of Ctrl, Alt and Shift, so it cannot clash with typing or a single "
    "shortcut.";
constexpr const char* kM4 =
    "Ctrl and Alt together type symbols on some keyboards. Add Shift, or use a function key.";
constexpr const char* kM5 =
    "Windows, macOS, browsers or other common programs already use that combination. Choose "
    "another.";

// Combinations the desktops, browsers and common programs already use.
constexpr std::array<std::string_view, 44> kReserved = {
    "Control+Alt+Delete", "Control+Shift+Escape", "Alt+Shift+Tab",      "Control+Shift+Tab",
    "Control+Alt+Tab",    "Control+Shift+KeyT",   "Control+Shift+KeyN", "Control+Shift+KeyI",
    "Control+Shift+KeyJ", "Control+Shift+KeyC",   "Control+Shift+KeyV", "Control+Shift+KeyB",
    "Control+Shift+KeyP", "Control+Shift+KeyW",   "Control+Shift+KeyR", "Control+Shift+KeyZ",
    "Control+Shift+KeyS", "Control+Shift+KeyM",   "Control+Shift+KeyD", "Control+Shift+KeyO",
    "Control+Shift+KeyF", "Control+Shift+KeyG",   "Control+Shift+KeyE", "Control+Shift+KeyA",
    "Control+Shift+KeyL", "Control+Shift+KeyK",   "Control+Shift+KeyH", "Control+Shift+KeyU",
    "Control+Alt+F12",    "Control+Alt+KeyS",     "Control+Alt+KeyD",   "Control+Alt+KeyM",
    "Shift+Super+Digit3", "Shift+Super+Digit4",   "Shift+Super+Digit5", "Shift+Super+KeyT",
    "Shift+Super+KeyN",   "Shift+Super+KeyZ",     "Shift+Super+KeyQ",   "Alt+Super+Escape",
    "Alt+Super+KeyD",     "Alt+Super+KeyW",       "Control+Super+KeyQ", "Control+Super+KeyF",
};

// Accepts "F1" to "F24" only. "F12" gives the number 12. "F0" and "F07" fail on the leading zero,
// "F25" fails the range, and "F123" is too long. The size check keeps number[0] in range.
bool is_function_key(const std::string& word) {
  if (word.size() < 2 || word[0] != 'F') return false;
  std::string number = split_fkey_number(word);
  if (number.size() > 2 || number[0] == '0') return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  int n = std::stoi(number);
  return n >= 1 && n <= 24;
}

// The key words are "KeyA" to "KeyZ", "Digit0" to "Digit9" and the function keys. The match is
// case-sensitive, so "keya" is refused.
bool is_key_word(const std::string& word) {
  if (word.size() == 4 && word.starts_with("Key")) return word[3] >= 'A' && word[3] <= 'Z';
  if (word.size() == 6 && word.starts_with("Digit")) return word[5] >= '0' && word[5] <= '9';
  return is_function_key(word);
}

}  // namespace

std::string split_fkey_number(const std::string& key_word) {
  return key_word.empty() ? std::string() : key_word.substr(1);
}

// Splits on '+', trims each word and skips empty ones, so "Ctrl++KeyA" and a trailing '+' are
// accepted. A repeated modifier counts once. Example: " Cmd + Shift + KeyK " sets super and shift
// with key "KeyK" and gives "Shift+Super+KeyK". The modifier names are case-sensitive, so "ctrl"
// falls through to the key check and gives kM1.
base::Result<std::string> check_search_keys(const std::string& text) {
  bool control = false, alt = false, shift = false, super = false;
  std::string key;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string word(base::trim_white_space(rest.substr(0, plus)));
    if (word == "Ctrl" || word == "Control") {
      control = true;
    } else if (word == "Alt" || word == "Option") {
      alt = true;
    } else if (word == "Shift") {
      shift = true;
    } else if (word == "Super" || word == "Meta" || word == "Command" || word == "Cmd") {
      super = true;
    } else if (!word.empty()) {
      if (!key.empty() || !is_key_word(word)) return base::fail(kM1);
      key = std::move(word);
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (key.empty()) return base::fail(kM2);
  // Each bool counts as 0 or 1. "Shift+KeyA" counts 1 and is refused.
  if (int{control} + int{alt} + int{shift} + int{super} < 2) return base::fail(kM3);
  // "Control+Alt+KeyQ" is refused here, while "Control+Alt+F5" passes on to the reserved list.
  if (control && alt && !shift && !super && !is_function_key(key)) return base::fail(kM4);
  // The fixed order Control, Alt, Shift, Super lets one exact comparison catch a reserved
  // combination whatever order or alias the user typed.
  std::string normal;
  if (control) normal += "Control+";
  if (alt) normal += "Alt+";
  if (shift) normal += "Shift+";
  if (super) normal += "Super+";
  normal += key;
  for (auto reserved : kReserved)
    if (normal == reserved) return base::fail(kM5);
  return normal;
}

// A saved text that fails the check falls back to the default without an error.
std::string resolve_search_keys(const Config& config) {
  if (config.hotkey_keys) {
    auto checked = check_search_keys(*config.hotkey_keys);
    if (checked) return *checked;
  }
  return kDefaultSearchKeys;
}

shell::Shortcut build_search_shortcut(const Config& config) {
  if (auto parsed = shell::parse_shortcut(resolve_search_keys(config))) return *parsed;
  return shell::Shortcut{true, true, true, false, "KeyF"};
}

}  // namespace vede
