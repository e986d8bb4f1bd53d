// check_search_keys over arbitrary texts: every answer is a normal form or one
// of the five messages; a normal form is its own normal form, the shortcut
// parser accepts it, and the combination in force follows it.
#include <array>

#include "fuzz/check.h"
#include "main/search_keys.h"

namespace {

bool known_message(const std::string& message) {
  static const std::array<std::string, 5> kMessages = {
      "Use a letter, a number or a function key, with Ctrl, Alt or Shift held down.",
      "Hold the modifier keys and press a letter, a number or a function key.",
      "Hold at least two of Ctrl, Alt and Shift, so it cannot clash with typing or a single "
      "shortcut.",
      "Ctrl and Alt together type symbols on some keyboards. Add Shift, or use a function key.",
      "Windows, macOS, browsers or other common programs already use that combination. Choose "
      "another.",
  };
  return std::find(kMessages.begin(), kMessages.end(), message) != kMessages.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  const auto result = vede::check_search_keys(text);
  vede::Config config;
  config.hotkey_keys = text;
  const std::string in_force = vede::resolve_search_keys(config);

  if (!result) {
    FUZZ_CHECK(known_message(result.error()));
    FUZZ_CHECK(in_force == vede::kDefaultSearchKeys);
    return 0;
  }
  const std::string& normal = *result;
  FUZZ_CHECK(vede::check_search_keys(normal).value() == normal);
  FUZZ_CHECK(normal.find_first_of(" \t\r\n") == std::string::npos);
  FUZZ_CHECK(shell::parse_shortcut(normal).has_value());
  FUZZ_CHECK(in_force == normal);
  FUZZ_CHECK(vede::build_search_shortcut(config) == *shell::parse_shortcut(normal));
  return 0;
}
