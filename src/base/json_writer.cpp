/*
 * Escapes text into a quoted JSON string: skip_json_plain finds the next byte that needs escaping,
 * and append_json_string copies the plain run before it in one piece and writes that byte's
 * escape. Bytes of 0x80 and up pass unchanged, so the output is valid UTF-8 only when the text is.
 */
#include "base/json_writer.h"

#include <cstdint>
#include <cstring>

namespace base {

namespace {

bool plain(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\';
}

}  // namespace

std::size_t skip_json_plain(std::string_view s, std::size_t i) {
  // 16 bytes at a time (SSE2 on x86-64, NEON on ARM): the texts are mostly
  // paths and signatures with nothing to escape.
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Words = std::uint64_t __attribute__((vector_size(16)));
  while (s.size() - i >= 16) {
    Bytes v;
    std::memcpy(&v, s.data() + i, 16);
    // Each true lane is all ones; the lanes are unsigned, so bytes of 0x80 and up are not stops.
    const auto stop = (v < 0x20) | (v == '"') | (v == '\\');
    Words w;
    std::memcpy(&w, &stop, 16);
    // On a stop the byte loop below finds its exact place within the block.
    if ((w[0] | w[1]) != 0) break;
    i += 16;
  }
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0;;) {
    const std::size_t stop = skip_json_plain(text, i);
    out.append(text.data() + i, stop - i);
    if (stop == text.size()) break;
    i = stop + 1;
    switch (const char c = text[stop]) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      }
    }
  }
  out += '"';
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace base
