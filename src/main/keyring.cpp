#include "main/keyring.h"

namespace vede {

std::variant<KeyEntry, std::string> open_key_entry(shell::App& app) {
  if (auto error = shell::open_key_store(app))
    return "Could not open the system's password store: " + *error;
  return KeyEntry{};
}

}  // namespace vede
