/*
 * Opens the password store through the shell and hands back a default key item, or the store's
 * error behind a readable prefix.
 */
#include "main/keyring.h"

namespace vede {

base::Result<KeyEntry> open_key_entry(shell::App& app) {
  if (auto opened = shell::open_key_store(app); !opened)
    return base::fail("Could not open the system's password store: " + opened.error());
  return KeyEntry{};
}

}  // namespace vede
