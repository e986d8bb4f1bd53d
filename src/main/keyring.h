// The password-store item that holds the upload key, through the shell.
#pragma once

#include "base/result.h"
#include "shell/shell.h"

namespace vede {

using KeyEntry = shell::KeyItem;

// The program's entry, or "Could not open the system's password store: {}".
// Read, set and delete it with shell::read_key, set_key and delete_key.
base::Result<KeyEntry> open_key_entry(shell::App& app);

}  // namespace vede
