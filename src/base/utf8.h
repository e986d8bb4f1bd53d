// UTF-8 well-formedness, byte by byte, for every reader of outside text.
#pragma once

#include <cstddef>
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

}  // namespace base
