// The password store through libsecret.
#include "shell/gtk/keyring.h"

#include <libsecret/secret.h>

#include "build_config.h"

namespace shell {

namespace secret {

namespace {

// Stores, reads and clears one upload key per service and account pair in the Secret Service,
// through libsecret's blocking password calls under one schema with those two string attributes.
// Every failure becomes a base::Error carrying GLib's message by way of take_message. The
// shell-level functions at the end only forward to these calls and ignore the App.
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
base::Error take_message(GError* error) {
  // A null error or an error without a message still yields a failure with fixed text.
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return base::fail(std::move(text));
}

}  // namespace

base::Result<void> open_store() {
  GError* error = nullptr;
  // Opening a session makes sure a Secret Service answers; the service object
  // is shared and kept by libsecret for later calls.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return take_message(error);
  g_object_unref(service);
  return {};
}

base::Result<std::string> read(const KeyItem& item) {
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "service", item.service.c_str(),
                                  "account", item.account.c_str(), nullptr);
  // The error is checked first, and any secret returned alongside it is freed.
  if (error) {
    if (secret) secret_password_free(secret);
    return take_message(error);
  }
  // No error and no secret means no item matched both attributes.
  if (!secret) return base::fail(kNoItem);
  // The result stays a failure unless the secret is valid UTF-8, so one free call covers both
  // paths.
  base::Result<std::string> result = base::fail("The stored upload key is not text.");
  if (g_utf8_validate(secret, -1, nullptr)) result = std::string(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return result;
}

base::Result<void> set(const KeyItem& item, const std::string& text) {
  GError* error = nullptr;
  // Storing with the same attributes replaces the earlier item.
  const std::string label = std::string(build::kProductName) + " upload key";
  // The key is passed as a C string, so it ends at its first NUL byte.
  if (!secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  text.c_str(), nullptr, &error, "service", item.service.c_str(),
                                  "account", item.account.c_str(), nullptr))
    return take_message(error);
  return {};
}

base::Result<void> remove(const KeyItem& item) {
  GError* error = nullptr;
  bool removed =
      secret_password_clear_sync(key_schema(), nullptr, &error, "service", item.service.c_str(),
                                 "account", item.account.c_str(), nullptr);
  // A false result with no error means nothing matched, which is reported like a failed read.
  if (error) return take_message(error);
  if (!removed) return base::fail(kNoItem);
  return {};
}

}  // namespace secret

// libsecret keeps one connection per process: the App is not needed.
base::Result<void> open_key_store(App&) {
  return secret::open_store();
}
base::Result<std::string> read_key(App&, const KeyItem& item) {
  return secret::read(item);
}
base::Result<void> set_key(App&, const KeyItem& item, const std::string& text) {
  return secret::set(item, text);
}
base::Result<void> delete_key(App&, const KeyItem& item) {
  return secret::remove(item);
}

}  // namespace shell
