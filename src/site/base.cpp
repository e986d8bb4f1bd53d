/*
 * Chooses the site's base address and display name. A VARNOK_SITE value is used only when it is
 * valid UTF-8 and either https or a local test address, with its trailing slashes removed; any
 * other value falls back to the built-in address.
 */
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "build_config.h"
#include "site/http.h"

namespace site {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A local test address: the prefix alone, with one "/", or with ":" and
// digits (trailing slashes allowed after the digits).
bool local_address(std::string_view value) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://localhost"}) {
    if (!value.starts_with(prefix)) continue;
    std::string_view rest = value.substr(prefix.size());
    if (rest.empty() || rest == "/") return true;
    // For example, the rest ":8080/" loses its slash, leaves "8080", all digits, and is accepted.
    if (rest.starts_with(':') && all_digits(without_trailing_slashes(rest.substr(1)))) return true;
  }
  return false;
}

}  // namespace

std::string site_base() {
  const char* raw = std::getenv("VARNOK_SITE");
  if (!raw) return build::kSiteUrl;
  std::string_view value = raw;
  if (!base::is_valid_utf8(value)) return build::kSiteUrl;
  if (!value.starts_with("https://") && !local_address(value)) return build::kSiteUrl;
  // Trailing slashes are removed, so a path can be appended directly.
  return std::string(without_trailing_slashes(value));
}

std::string display_name() {
  return build::kSiteName;
}

}  // namespace site
