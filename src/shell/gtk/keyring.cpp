// The password store through libsecret.
#include "shell/gtk/keyring.h"

#include <libsecret/secret.h>

namespace shell {

namespace secret {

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

// Takes the error's message and frees it.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

std::optional<std::string> open_store() {
  GError* error = nullptr;
  // Opening a session makes sure a Secret Service answers; the service object
  // is shared and kept by libsecret for later calls.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return take_message(error);
  g_object_unref(service);
  return std::nullopt;
}

std::variant<std::string, std::string> read(const KeyItem& item) {
  using Result = std::variant<std::string, std::string>;
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "service", item.service.c_str(),
                                  "account", item.account.c_str(), nullptr);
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

std::optional<std::string> set(const KeyItem& item, const std::string& text) {
  GError* error = nullptr;
  // Storing with the same attributes replaces the earlier item.
  if (!secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "varnok Vede upload key",
                                  text.c_str(), nullptr, &error, "service", item.service.c_str(),
                                  "account", item.account.c_str(), nullptr))
    return take_message(error);
  return std::nullopt;
}

std::optional<std::string> remove(const KeyItem& item) {
  GError* error = nullptr;
  bool removed =
      secret_password_clear_sync(key_schema(), nullptr, &error, "service", item.service.c_str(),
                                 "account", item.account.c_str(), nullptr);
  if (error) return take_message(error);
  if (!removed) return std::string(kNoItem);
  return std::nullopt;
}

}  // namespace secret

// libsecret keeps one connection per process: the App is not needed.
std::optional<std::string> open_key_store(App&) {
  return secret::open_store();
}
std::variant<std::string, std::string> read_key(App&, const KeyItem& item) {
  return secret::read(item);
}
std::optional<std::string> set_key(App&, const KeyItem& item, const std::string& text) {
  return secret::set(item, text);
}
std::optional<std::string> delete_key(App&, const KeyItem& item) {
  return secret::remove(item);
}

}  // namespace shell
