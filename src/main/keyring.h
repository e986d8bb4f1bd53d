// The one password-store item that holds the upload key (Secret Service).
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace vede {

struct KeyEntry {
  std::string service = "varnok-razuvada";
  std::string account = "upload-key";
};

// The entry, or "Could not open the system's password store: {}".
std::variant<KeyEntry, std::string> open_key_entry();

// Each gives the value, or the store's own description of the failure.
std::variant<std::string, std::string> read_key(const KeyEntry& entry);  // index 0: the text
std::optional<std::string> set_key(const KeyEntry& entry, const std::string& text);
std::optional<std::string> delete_key(const KeyEntry& entry);

}  // namespace vede
