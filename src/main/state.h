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

// The settings functions were declared here; users still reach them this way.
#include "main/settings.h"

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

struct AppState {
  Config config;
  std::string settings_path;
  std::optional<std::string> upload_key;
  std::optional<std::string> link_code;
  std::optional<std::string> error;
  std::uint64_t retry_at = 0;
  std::uint64_t last_check = 0;
  std::uint64_t prices_at = 0;
  bool linking = false;
};

// The state mutex guards `state`; `sync_lock` guards no data and is held by the
// upload pass for its whole run. Lock order: sync_lock, then state_mutex.
struct SharedState {
  // Runs fn(AppState&) under the state mutex and returns what it returns.
  // Never call a request, a dialog, a sleep or a window from fn.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(state_mutex);
    return std::forward<Fn>(fn)(state);
  }
  // A copy of the whole state, taken under the mutex.
  AppState copy() {
    std::lock_guard lock(state_mutex);
    return state;
  }

  std::atomic<bool> cancel_linking{false};
  std::mutex sync_lock;

  // Reached only through with() and copy().
  std::mutex state_mutex;
  AppState state;
};

using SharedHandle = std::shared_ptr<SharedState>;

}  // namespace vede
