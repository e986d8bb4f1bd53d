// Writing JSON strings for the texts the program writes often (the settings
// file and the status record, both on every quiet tick).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Where the first byte at or after `i` that a JSON string must escape is
// (a control character, quote or backslash), or the end. Other bytes,
// including those of UTF-8 sequences, go into the string as they are.
std::size_t skip_json_plain(std::string_view s, std::size_t i);

// Appends `text` as a JSON string: quote, backslash and control characters
// escaped (short forms where JSON has them, else \u00xx), every other byte as is.
void append_json_string(std::string& out, std::string_view text);

// append_json_string, or null for an absent text.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace base
