// The password store of the GTK backend: libsecret on the Secret Service. The
// calls need no App, so the store can be tried on its own.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace shell::secret {

base::Result<void> open_store();
base::Result<std::string> read(const KeyItem& item);
base::Result<void> set(const KeyItem& item, const std::string& text);
base::Result<void> remove(const KeyItem& item);

}  // namespace shell::secret
