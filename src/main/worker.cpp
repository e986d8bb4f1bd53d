// The background worker: every 10 seconds it keeps the marker and the prices in
// SyncApp.lua current and starts an upload pass when the schedule says so.
#include "main/worker.h"

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include "build_config.h"
#include "main/status.h"
#include "main/upload.h"
#include "site/endpoints.h"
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

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

// File times are coarse (a few ms on many file systems): a file changed just
// now could change again with equal times, so only one changed a second or
// more ago is remembered.
bool settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long ns = (static_cast<long long>(now.tv_sec) - st.st_ctim.tv_sec) * 1'000'000'000LL +
                       (now.tv_nsec - st.st_ctim.tv_nsec);
  return ns >= 1'000'000'000LL;
}

std::optional<wow::Marker> current_marker(WorkerMemory& memory, const std::string& path,
                                          std::optional<std::string>& text) {
  auto& last = memory.sync_app;
  struct stat before {};
  const bool stated = ::stat(path.c_str(), &before) == 0;
  if (stated && last && last->path == path && same_file(before, last->st)) return last->marker;
  last.reset();
  text = wow::read_utf8_file(path);
  if (!text) return std::nullopt;
  const wow::Marker marker = wow::read_marker(*text);
  struct stat after {};
  if (stated && ::stat(path.c_str(), &after) == 0 && same_file(before, after) && settled(after))
    last = WorkerMemory::SeenSyncApp{path, after, marker};
  return marker;
}

// Returns the folder it worked on, which the prices step reuses.
std::optional<std::string> marker_step(SharedState& shared, WorkerMemory& memory) {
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
  std::optional<std::string> text;
  const auto marker = current_marker(memory, path, text);
  if (!marker) return folder;

  if (!linked) {
    if (marker->has_seen_key) {
      memory.sync_app.reset();
      (void)wow::replace_existing_file(path, wow::kNotLinkedText);
    }
    return folder;
  }
  if (marker->seen && age(now, *marker->seen) <= kMarkerMaxAge && marker->uploaded == last_sync)
    return folder;

  if (!text) text = wow::read_utf8_file(path);
  if (!text) return folder;
  memory.sync_app.reset();
  (void)wow::replace_existing_file(path, wow::with_marker(*text, build::kVersion, now, last_sync));
  return folder;
}

void prices_step(SharedState& shared, WorkerMemory& memory,
                 const std::optional<std::string>& folder) {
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
  if (!text) return;
  const auto out = wow::with_prices(*text, *prices);
  if (out && *out != *text) {
    memory.sync_app.reset();
    (void)wow::replace_existing_file(path, *out);
  }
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

void run_worker_tick(shell::App& app, const SharedHandle& shared, WorkerMemory& memory) {
  auto folder = marker_step(*shared, memory);
  prices_step(*shared, memory, folder);
  schedule_step(app, shared);
}

void run_background_worker(shell::App& app, SharedHandle shared) {
  WorkerMemory memory;
  for (;;) {
    shared->seams().sleep(kTick);
    run_worker_tick(app, shared, memory);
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
