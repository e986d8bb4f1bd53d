// UTF-8 for every reader of outside text: well-formedness, decoding, the
// lossy repair and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Length of the well-formed UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), or 0 when there is none; `valid` then
// tells how many bytes form its maximal invalid prefix (at least 1).
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t& valid);

// Most texts checked are ASCII (a SyncApp.lua is hundreds of kB of it): skips
// such bytes from `i` on, 64 then 8 at a time, and gives where a byte-by-byte
// check must resume.
std::size_t skip_ascii(std::string_view s, std::size_t i);

inline constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

// The code point at `i` and, in `len`, its length; kNoCodePoint for an
// ill-formed sequence, whose maximal invalid prefix `len` then spans.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len);

bool is_valid_utf8(std::string_view bytes);
// Every maximal invalid subsequence becomes one U+FFFD (as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// The code points of the Unicode White_Space property.
bool is_white_space(char32_t c);
// Remove Unicode white space at the start, the end or both. An ill-formed
// byte counts as a character that is no white space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Appends the code point as UTF-8 (the caller passes a scalar value).
void append_utf8(std::string& out, std::uint32_t cp);

// The value of one hexadecimal digit, or -1.
int hex_value(char c);

}  // namespace base
