// Every request the program makes to the site: each function builds its
// request, sends it with a new agent and reads the answer, so a path, a header
// or a reader lives here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "site/answers.h"
#include "site/prices.h"

namespace site {

// ---- Saved files and prices -------------------------------------------------

struct UploadSent {
  std::uint64_t new_count = 0;
};
struct UploadRefused {
  std::string text;  // for the user
};
struct UploadUnauthorised {};  // HTTP 401: the key was revoked
using UploadOutcome = std::variant<UploadSent, UploadRefused, UploadUnauthorised>;

// POSTs one saved file's bytes as plain text with the upload key.
UploadOutcome upload_saved_file(const std::string& key, std::string body);

// The prices answer, or none on any failure (the worker tries again later).
std::optional<Prices> fetch_prices(const std::string& key);

// ---- Linking ----------------------------------------------------------------

// Asks for a code the user types on the site's page.
base::Result<CodeStart> start_code_link(const std::string& challenge, const std::string& device);

// One poll for the key of the way with a code: none while the site still
// waits (HTTP 202).
base::Result<std::optional<Linked>> poll_link_token(const std::string& user_code,
                                                    const std::string& verifier);

// The browser way's one-time code exchanged for the key.
base::Result<Linked> exchange_link_code(const std::string& code, const std::string& verifier);

// ---- The addon ----------------------------------------------------------------

// The most of the addon download that is read; the rest is ignored.
inline constexpr std::size_t kAddonDownloadLimit = 5'000'000;

// The addon's zip archive (at most kAddonDownloadLimit bytes), or a text for
// the user.
base::Result<std::string> download_addon();

// The body of the site's latest-version file, or none on any failure.
std::optional<std::string> fetch_latest_addon_version_text();

}  // namespace site
