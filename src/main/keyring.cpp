// The upload key's item in the Secret Service, through libsecret.
#include "main/keyring.h"

#include <libsecret/secret.h>

#include <mutex>

namespace vede {

namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {"com.varnok.razuvada.UploadKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

constexpr const char* kNoItem = "No upload key is stored in the password store.";

std::mutex fake_mu;
FakeKeyStoreFailures fake_failures;

std::optional<std::string> fake_failure(std::optional<std::string> FakeKeyStoreFailures::*which) {
  std::lock_guard<std::mutex> lock(fake_mu);
  return fake_failures.*which;
}

// Takes the error's message and frees it.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

void set_fake_key_store_failures(const FakeKeyStoreFailures& failures) {
  std::lock_guard<std::mutex> lock(fake_mu);
  fake_failures = failures;
}

std::variant<KeyEntry, std::string> open_key_entry() {
  static constexpr const char* kOpenFailed = "Could not open the system's password store: ";
  if (auto text = fake_failure(&FakeKeyStoreFailures::open)) return kOpenFailed + *text;
  GError* error = nullptr;
  // Opening a session makes sure a Secret Service answers; the service object
  // is shared and kept by libsecret for later calls.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return kOpenFailed + take_message(error);
  g_object_unref(service);
  return KeyEntry{};
}

std::variant<std::string, std::string> read_key(const KeyEntry& entry) {
  using Result = std::variant<std::string, std::string>;
  if (auto text = fake_failure(&FakeKeyStoreFailures::read))
    return Result(std::in_place_index<1>, *text);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "service", entry.service.c_str(),
                                  "account", entry.account.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return Result(std::in_place_index<1>, take_message(error));
  }
  if (!secret) return Result(std::in_place_index<1>, kNoItem);
  Result result(std::in_place_index<1>, "The stored upload key is not text.");
  if (g_utf8_validate(secret, -1, nullptr)) result.emplace<0>(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return result;
}

std::optional<std::string> set_key(const KeyEntry& entry, const std::string& text) {
  if (auto failure = fake_failure(&FakeKeyStoreFailures::set)) return failure;
  GError* error = nullptr;
  // Storing with the same attributes replaces the earlier item.
  if (!secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "varnok Vede upload key",
                                  text.c_str(), nullptr, &error, "service", entry.service.c_str(),
                                  "account", entry.account.c_str(), nullptr))
    return take_message(error);
  return std::nullopt;
}

std::optional<std::string> delete_key(const KeyEntry& entry) {
  if (auto failure = fake_failure(&FakeKeyStoreFailures::remove)) return failure;
  GError* error = nullptr;
  bool removed =
      secret_password_clear_sync(key_schema(), nullptr, &error, "service", entry.service.c_str(),
                                 "account", entry.account.c_str(), nullptr);
  if (error) return take_message(error);
  if (!removed) return std::string(kNoItem);
  return std::nullopt;
}

}  // namespace vede
