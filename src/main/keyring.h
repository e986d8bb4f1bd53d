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

// Each gives the value, or the store's own description of the failure. The
// calls block on the Secret Service: keep them off the main thread where the
// caller can. A missing item is a failure of read and delete.
std::variant<std::string, std::string> read_key(const KeyEntry& entry);  // index 0: the text
std::optional<std::string> set_key(const KeyEntry& entry, const std::string& text);
std::optional<std::string> delete_key(const KeyEntry& entry);

// FAKE failures for tests: each operation whose text is set fails with it
// before the store is asked (open gives the open-failure text around it).
// Reset with {} at the end of the test.
struct FakeKeyStoreFailures {
  std::optional<std::string> open = std::nullopt;
  std::optional<std::string> read = std::nullopt;
  std::optional<std::string> set = std::nullopt;
  std::optional<std::string> remove = std::nullopt;
};
void set_fake_key_store_failures(const FakeKeyStoreFailures& failures);

}  // namespace vede
