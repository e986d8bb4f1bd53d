// The password store of the GTK backend: libsecret on the Secret Service. The
// calls need no App, so the store can be tried on its own.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "shell/shell.h"

namespace shell::secret {

std::optional<std::string> open_store();
std::variant<std::string, std::string> read(const KeyItem& item);
std::optional<std::string> set(const KeyItem& item, const std::string& text);
std::optional<std::string> remove(const KeyItem& item);

}  // namespace shell::secret
