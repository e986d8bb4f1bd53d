// parse_number_after over arbitrary texts and keys, checked against a plain
// reading of the same rule that leaves overflow to std::from_chars.
#include <charconv>
#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "wow/saved_files.h"
#include "wow/text.h"

namespace {

std::optional<std::uint64_t> reference(std::string_view text, std::string_view key) {
  const auto first = text.find(key);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(first + key.size());
  rest = base::trim_white_space_start(rest.substr(0, rest.find(key)));
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, value);
  if (digits == 0 || error != std::errc{} || end != rest.data() + digits) return std::nullopt;
  return value;
}

void check(const std::string& text, const std::string& key) {
  FUZZ_CHECK(wow::parse_number_after(text, key) == reference(text, key));
}

}  // namespace

// The first byte gives the length of a key taken from the bytes after it; the
// rest is the text. The program's own keys are tried on the text as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input = fuzz::text_of(data + 1, size - 1);
  const std::size_t key_length = std::min<std::size_t>(data[0] % 16, input.size());
  check(input.substr(key_length), input.substr(0, key_length));
  check(input, "seen =");
  check(input, "uploaded =");
  return 0;
}
