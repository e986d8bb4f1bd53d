// The program's shared run-time state and its persistent part, the settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "main/seams.h"

namespace vede {

struct Config {
  std::optional<std::string> folder;
  std::optional<std::string> account_name;
  std::optional<std::string> device;
  bool paused = false;
  std::optional<std::string> schedule;
  std::map<std::string, std::string> uploaded;  // saved-file path -> file signature
  std::optional<std::uint64_t> last_sync;
  std::optional<std::string> last_message;
  std::optional<bool> hotkey;
  std::optional<std::string> hotkey_keys;
  bool operator==(const Config&) const = default;
};

// settings.json as save_settings last wrote it (settings.cpp).
struct WrittenSettings;

struct AppState {
  Config config;
  std::string settings_path;
  // Lets a save that would write the same bytes over the same file be skipped.
  std::shared_ptr<const WrittenSettings> settings_written;
  std::optional<std::string> upload_key;
  std::optional<std::string> link_code;
  std::optional<std::string> error;
  std::uint64_t retry_at = 0;
  std::uint64_t last_check = 0;
  std::uint64_t prices_at = 0;
  bool linking = false;
};

// The state mutex guards the AppState, reached only through with() and copy();
// `sync_lock` guards no data and is held by the upload pass for its whole run.
// Lock order: sync_lock, then the state mutex.
class SharedState {
 public:
  explicit SharedState(Seams seams = real_seams()) : seams_(std::move(seams)) {}

  // Runs fn(AppState&) under the state mutex and returns what it returns.
  // Never call a request, a dialog, a sleep or a window from fn.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(state_mutex_);
    return std::forward<Fn>(fn)(state_);
  }
  // A copy of the whole state, taken under the mutex.
  AppState copy() {
    std::lock_guard lock(state_mutex_);
    return state_;
  }
  // The clock, the sleeps and the thread start of this run; fixed when made.
  const Seams& seams() const { return seams_; }

  std::atomic<bool> cancel_linking{false};
  std::mutex sync_lock;
  // Whether the user was told that no tray shows the icon, since it went.
  std::atomic<bool> told_no_tray{false};

 private:
  const Seams seams_;
  std::mutex state_mutex_;
  AppState state_;
};

using SharedHandle = std::shared_ptr<SharedState>;

}  // namespace vede
