// UTF-8 well-formedness, byte by byte, for every reader of outside text.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Length of the well-formed UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), or 0 when there is none; `valid` then
// tells how many bytes form its maximal invalid prefix (at least 1).
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t& valid);

}  // namespace base
