/*
 * Checks, decodes, repairs and trims UTF-8 at byte level. utf8_sequence_at is the single rule for
 * well-formedness, and decode_utf8_at, is_valid_utf8 and lossy_utf8 build on it. skip_ascii lets
 * is_valid_utf8 jump over ASCII runs before it checks one sequence at a time. The trims decode
 * with decode_utf8_at, so an ill-formed byte stops them like any character that is no white space.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base {

std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t& valid) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  valid = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    // A sequence cut off by the end is ill-formed, and valid keeps the bytes matched so far, so a
    // trailing E2 82 gives 0 with valid 2.
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
    if (!ok) return 0;
    valid = k + 1;
  }
  return need;
}

std::size_t skip_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // Vectors of 16 bytes (SSE2 on x86-64, NEON on ARM), or pairs of words elsewhere.
  using Vector = std::uint64_t __attribute__((vector_size(16)));
  // Four 16-byte loads ORed together show a high bit anywhere in 64 bytes. On one, the loop stops
  // at that block's start, the 8-byte loop narrows it, and the rest is left to the caller.
  while (s.size() - i >= 64) {
    Vector a, b, c, d;
    std::memcpy(&a, s.data() + i, 16);
    std::memcpy(&b, s.data() + i + 16, 16);
    std::memcpy(&c, s.data() + i + 32, 16);
    std::memcpy(&d, s.data() + i + 48, 16);
    const Vector any = a | b | c | d;
    if (((any[0] | any[1]) & kHigh) != 0) break;
    i += 64;
  }
  while (s.size() - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    if ((w & kHigh) != 0) break;
    i += 8;
  }
  return i;
}

char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len) {
  const std::size_t n = utf8_sequence_at(s, i, len);
  if (n == 0) return kNoCodePoint;
  len = n;
  const auto lead = static_cast<unsigned char>(s[i]);
  if (n == 1) return lead;
  // The lead keeps 7 - n payload bits (mask 0x1F, 0x0F or 0x07), then six bits come from each
  // continuation byte: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t valid;
  for (std::size_t i = skip_ascii(bytes, 0); i < bytes.size(); i = skip_ascii(bytes, i)) {
    std::size_t n = utf8_sequence_at(bytes, i, valid);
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
    std::size_t n = utf8_sequence_at(bytes, i, valid);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping the maximal invalid prefix makes E2 82 41 one U+FFFD followed by A.
      i += valid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0, len = 0;
  while (pos < text.size() && is_white_space(decode_utf8_at(text, pos, len))) pos += len;
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  // Backwards, so a long text costs only its tail. White space is at most
  // three bytes long, so the last character starts at most two bytes back.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 3 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t len = 0;
    const char32_t c = decode_utf8_at(text, start, len);
    // A sequence that does not end exactly at the text's end, such as a stray continuation byte,
    // ends the trim.
    if (start + len != text.size() || !is_white_space(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base
