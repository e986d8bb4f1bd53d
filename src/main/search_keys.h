// Key-combination texts for the search shortcut.
#pragma once

#include <string>

#include "base/result.h"
#include "main/state.h"
#include "shell/shell.h"

namespace vede {

inline constexpr const char* kDefaultSearchKeys = "Control+Alt+Shift+KeyF";

// The normal form, or one of the five refusal messages.
base::Result<std::string> check_search_keys(const std::string& text);
std::string split_fkey_number(const std::string& key_word);
// Caller holds the state mutex (both read Config).
std::string resolve_search_keys(const Config& config);
shell::Shortcut build_search_shortcut(const Config& config);

}  // namespace vede
