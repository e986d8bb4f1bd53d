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

}  // namespace base
