// The background worker: every 10 seconds it keeps the marker and the prices in
// SyncApp.lua current and starts an upload pass when the schedule says so.
#include "main/worker.h"

#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "base/utf8.h"
#include "build_config.h"
#include "main/status.h"
#include "main/upload.h"
#include "site/endpoints.h"
#include "wow/saved_files.h"
#include "wow/sync_app.h"

namespace vede {

namespace {

constexpr std::chrono::seconds kTick{10};
constexpr std::uint64_t kMarkerMaxAge = 86399;
constexpr std::uint64_t kPricesEvery = 1800;

// Seconds from `then` to `now`; a `then` in the future counts as 0.
std::uint64_t age(std::uint64_t now, std::uint64_t then) {
  return then > now ? 0 : now - then;
}

// Returns the folder it worked on, which the prices step reuses.
std::optional<std::string> marker_step(SharedState& shared) {
  std::optional<std::string> folder;
  bool linked = false;
  std::optional<std::uint64_t> last_sync;
  shared.with([&](const AppState& s) {
    folder = s.config.folder;
    linked = s.upload_key.has_value();
    last_sync = s.config.last_sync;
  });
  if (!folder) return folder;
  const std::uint64_t now = shared.seams().now();
  const std::string path = wow::sync_app_lua_path(*folder);
  auto text = wow::read_utf8_file(path);
  if (!text) return folder;

  if (!linked) {
    if (text->find(wow::kSeenKey) != std::string::npos) {
      (void)wow::replace_existing_file(path, wow::kNotLinkedText);
    }
    return folder;
  }
  auto seen = wow::parse_number_after(*text, std::string(wow::kSeenKey));
  auto up = wow::parse_number_after(*text, std::string(wow::kUploadedKey));
  if (seen && age(now, *seen) <= kMarkerMaxAge && up == last_sync) return folder;

  std::string out(wow::kMarkerComment);
  out += wow::marker_line(build::kVersion, now, last_sync);
  if (auto at = text->find(wow::kPricesKey); at != std::string::npos) out.append(*text, at);
  (void)wow::replace_existing_file(path, out);
  return folder;
}

void prices_step(SharedState& shared, const std::optional<std::string>& folder) {
  const std::uint64_t now = shared.seams().now();
  const auto key = shared.with([&](AppState& s) -> std::optional<std::string> {
    // Set before the request, so a failed fetch is not tried again for a while.
    if (!s.upload_key || s.linking || age(now, s.prices_at) < kPricesEvery) return std::nullopt;
    s.prices_at = now;
    return s.upload_key;
  });
  if (!key || !folder) return;

  const auto prices = site::fetch_prices(*key);
  if (!prices) return;

  const std::string path = wow::sync_app_lua_path(*folder);
  auto text = wow::read_utf8_file(path);
  // Prices go only into a file that carries the marker.
  if (!text || !wow::parse_number_after(*text, std::string(wow::kSeenKey))) return;
  std::string_view head(*text);
  head = head.substr(0, head.find(wow::kPricesKey));
  std::string out(base::trim_white_space_end(head));
  out += '\n';
  wow::append_prices_line(out, *prices);
  if (out != *text) (void)wow::replace_existing_file(path, out);
}

void schedule_step(shell::App& app, const SharedHandle& shared) {
  const std::uint64_t now = shared->seams().now();
  const bool due = shared->with([&](AppState& s) {
    if (!s.upload_key || !s.config.folder || s.linking || now < s.retry_at) return false;
    const std::string schedule = normalise_schedule(s.config);
    bool due = schedule == "saved";
    if (auto at = next_check(schedule, s.last_check)) due = now >= *at && now >= s.last_check;
    if (due) s.last_check = now;
    return due;
  });
  if (due) upload_saved_files(app, shared, false, true);
}

}  // namespace

void run_worker_tick(shell::App& app, const SharedHandle& shared) {
  auto folder = marker_step(*shared);
  prices_step(*shared, folder);
  schedule_step(app, shared);
}

void run_background_worker(shell::App& app, SharedHandle shared) {
  for (;;) {
    shared->seams().sleep(kTick);
    run_worker_tick(app, shared);
  }
}

bool start_background_worker(shell::App& app, SharedHandle shared) {
  try {
    shared->seams().start_thread([&app, shared] { run_background_worker(app, shared); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vede
