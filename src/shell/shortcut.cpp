// The global-shortcut service's text parser, shared by every backend.
#include <string_view>

#include "shell/shell.h"

namespace shell {

namespace {

bool is_key_word(std::string_view w) {
  if (w.size() == 4 && w.starts_with("Key")) return w[3] >= 'A' && w[3] <= 'Z';
  if (w.size() == 6 && w.starts_with("Digit")) return w[5] >= '0' && w[5] <= '9';
  if (w.size() < 2 || w.size() > 3 || w[0] != 'F' || w[1] == '0') return false;
  int n = 0;
  for (char c : w.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 24;
}

}  // namespace

// Modifier words in any order, then exactly one key word last; no spaces.
std::optional<Shortcut> parse_shortcut(const std::string& text) {
  Shortcut s;
  std::string_view rest = text;
  while (true) {
    auto plus = rest.find('+');
    std::string_view word = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      if (!is_key_word(word)) return std::nullopt;
      s.key = std::string(word);
      return s;
    }
    if (word == "Control") {
      s.control = true;
    } else if (word == "Alt") {
      s.alt = true;
    } else if (word == "Shift") {
      s.shift = true;
    } else if (word == "Super") {
      s.super = true;
    } else {
      return std::nullopt;
    }
    rest.remove_prefix(plus + 1);
  }
}

}  // namespace shell
