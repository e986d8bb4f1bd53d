/*
 * Checks UTF-8 by skipping ASCII runs and testing each other sequence with base::utf8_sequence_at;
 * lossy_utf8 copies valid input whole and otherwise rebuilds it sequence by sequence.
 */
#include "site/utf8.h"

#include <cstddef>

#include "base/utf8.h"

namespace site {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t valid;
  for (std::size_t i = base::skip_ascii(bytes, 0); i < bytes.size();
       i = base::skip_ascii(bytes, i)) {
    std::size_t n = base::utf8_sequence_at(bytes, i, valid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t valid;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = base::utf8_sequence_at(bytes, i, valid);
    if (n == 0) {
      // An invalid sequence becomes one U+FFFD in place of the `valid` bytes that utf8_sequence_at
      // reports, and the scan goes on after them.
      out += "\xEF\xBF\xBD";
      i += valid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace site
