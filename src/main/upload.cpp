// The upload pass: sends each changed saved file to the site and records the outcome.
#include "main/upload.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/files.h"
#include "build_config.h"
#include "main/keyring.h"
#include "main/settings.h"
#include "main/status.h"
#include "main/windows.h"
#include "site/endpoints.h"

namespace vede {

namespace {

constexpr std::uint64_t kMaxUploadBytes = 6000000;
constexpr std::uint64_t kSettleSecs = 4;  // a file younger than this may still be being written
constexpr std::uint64_t kRetrySecs = 300;

constexpr const char* kRemovedText =
    "This computer was removed from your varnok account. Link it again to keep uploading.";
constexpr const char* kNoFileText =
    "No saved file found yet. Log out of the game or type /reload, then try again.";
constexpr const char* kUpToDateText = "Up to date. Nothing new since the last upload.";

std::string count_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " new record" : " new records");
}

}  // namespace

std::string file_signature(const wow::SavedFile& file) {
  return std::to_string(file.modified) + ":" + std::to_string(file.size);
}

void upload_saved_files(shell::App& app, SharedHandle shared, bool force, bool notify) {
  std::lock_guard pass(shared->sync_lock);
  const Seams& seams = shared->seams();

  std::optional<std::string> folder;
  std::optional<std::string> key;
  std::map<std::string, std::string> uploaded;
  shared->with([&](const AppState& s) {
    folder = s.config.folder;
    key = s.upload_key;
    uploaded = s.config.uploaded;
  });
  if (!folder || !key) return;

  std::vector<std::pair<std::string, std::string>> handled;
  std::uint64_t sent_count = 0;
  std::uint64_t new_total = 0;
  std::optional<std::string> pending_error;
  bool authorised = true;
  bool read_any = false;

  SavedListing listing{*folder, seams.list_saved_files(*folder)};
  for (const wow::SavedFile& file : listing.files) {
    std::string signature = file_signature(file);
    if (!force) {
      auto it = uploaded.find(file.path);
      if (it != uploaded.end() && it->second == signature) continue;
    }
    std::uint64_t now = seams.now();
    if (file.modified > now || now - file.modified < kSettleSecs) continue;

    read_any = true;
    // One byte past the limit is enough to know the file is too large.
    auto bytes = base::read_file(file.path, kMaxUploadBytes + 1);
    if (!bytes) {
      pending_error = "Could not read the saved file: " + bytes.error();
      continue;
    }
    std::string& body = *bytes;

    std::string failure;
    if (body.size() > kMaxUploadBytes) {
      failure = "The saved file is too large to upload.";
    } else {
      site::UploadOutcome outcome = site::upload_saved_file(*key, std::move(body));
      if (auto* sent = std::get_if<site::UploadSent>(&outcome)) {
        new_total += sent->new_count;
        ++sent_count;
        handled.emplace_back(file.path, std::move(signature));
        continue;
      }
      if (std::holds_alternative<site::UploadUnauthorised>(outcome)) {
        authorised = false;
        break;
      }
      failure = std::move(std::get<site::UploadRefused>(outcome).text);
    }
    // The site's way of saying this file will never be taken: do not send it again.
    if (failure.find("nothing recorded") != std::string::npos) {
      handled.emplace_back(file.path, std::move(signature));
    }
    pending_error = std::move(failure);
  }

  shared->with([&](AppState& state) {
    for (auto& [path, signature] : handled) state.config.uploaded[path] = signature;
    if (!authorised) {
      state.upload_key.reset();
      state.config.account_name.reset();
      if (auto entry = open_key_entry(app)) (void)shell::delete_key(app, *entry);
      state.error = kRemovedText;
    } else if (sent_count > 0) {
      state.config.last_sync = seams.now();
      state.prices_at = 0;
      state.config.last_message =
          new_total > 0 ? count_text(new_total) + " uploaded." : std::string(kUpToDateText);
      state.error.reset();
    } else if (pending_error) {
      state.error = *pending_error;
      state.retry_at = seams.now() + kRetrySecs;
    } else if (force) {
      state.config.last_message = kNoFileText;
    }
    save_settings(state);
  });

  if (notify && new_total > 0) {
    (void)shell::notify(app, build::kProductName, count_text(new_total) + " sent to your ledger.");
  }
  if (!authorised) show_main_window(app);
  // A pass that read no file took no time worth a second listing; one that
  // sent files waited on the site, while the game may have rewritten some.
  emit_status(app, *shared, read_any ? std::nullopt : std::optional(std::move(listing)));
}

void upload_now_job(shell::App& app, SharedHandle shared) {
  upload_saved_files(app, std::move(shared), true, false);
}

}  // namespace vede
