// site_base over arbitrary VARNOK_SITE values: the answer is the built-in
// address or the value itself without its trailing slashes, and then only an
// https:// address or one of the two local test addresses.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "build_config.h"
#include "fuzz/check.h"
#include "site/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An environment value ends at its first NUL; no input at all unsets it.
  // setenv keeps every value it was ever given, so the variable lives in one
  // buffer of ours instead, handed over with putenv.
  static std::array<char, 1 << 16> entry;
  static constexpr std::string_view kName = "VARNOK_SITE=";
  std::string value = fuzz::text_of(data, std::min(size, entry.size() - kName.size() - 1));
  value = value.substr(0, value.find('\0'));
  if (size == 0) {
    ::unsetenv("VARNOK_SITE");
  } else {
    std::copy(kName.begin(), kName.end(), entry.begin());
    std::copy(value.begin(), value.end(), entry.begin() + kName.size());
    entry[kName.size() + value.size()] = '\0';
    FUZZ_CHECK(::putenv(entry.data()) == 0);
  }

  const std::string base = site::site_base();
  FUZZ_CHECK(!base.ends_with('/'));
  if (size == 0) {
    FUZZ_CHECK(base == build::kSiteUrl);
    return 0;
  }
  std::string_view stripped = value;
  while (stripped.ends_with('/')) stripped.remove_suffix(1);
  const bool utf8 = base::is_valid_utf8(value);
  if (utf8 && value.starts_with("https://")) {
    FUZZ_CHECK(base == stripped);
    return 0;
  }
  if (base == build::kSiteUrl) return 0;

  // Anything else taken must be a local test address: the prefix alone, with
  // one "/", or with ":" and digits (slashes after them allowed).
  FUZZ_CHECK(utf8 && base == stripped);
  const std::string_view prefix =
      value.starts_with("http://127.0.0.1") ? "http://127.0.0.1" : "http://localhost";
  FUZZ_CHECK(value.starts_with(prefix));
  std::string_view rest = std::string_view(value).substr(prefix.size());
  if (rest.empty() || rest == "/") return 0;
  FUZZ_CHECK(rest[0] == ':');
  while (rest.ends_with('/')) rest.remove_suffix(1);
  FUZZ_CHECK(rest.find_first_not_of("0123456789", 1) == std::string_view::npos);
  return 0;
}
