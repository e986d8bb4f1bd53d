// The status record the pages draw, and the "status" event.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "main/state.h"
#include "shell/shell.h"
#include "wow/saved_files.h"

namespace vede {

// The schedules a page may set; a stored value outside them reads as the default.
inline constexpr std::array<std::string_view, 5> kSchedules = {"saved", "1", "5", "10", "manual"};

struct Status {
  bool linked = false;
  bool linking = false;
  std::optional<std::string> link_code;
  std::optional<std::string> account_name;
  std::string device;
  std::optional<std::string> folder;
  std::optional<std::string> flavour;
  std::vector<wow::SavedFile> files;
  std::optional<std::string> addon_version;
  std::string schedule;
  std::optional<std::uint64_t> next_check;
  bool autostart = false;
  bool hotkey = true;
  bool hotkey_taken = false;
  std::string hotkey_keys;
  std::optional<std::uint64_t> last_sync;
  std::optional<std::string> last_message;
  std::optional<std::string> error;
  std::string version = build::kVersion;
};

// The saved files of `folder` as listed at one moment.
struct SavedListing {
  std::string folder;
  std::vector<wow::SavedFile> files;
};

// Takes and releases the state mutex itself; the caller must not hold it.
// Everything is read afresh; the saved files too, unless `listing` is of the
// folder the state names (a pass's listing, made a moment before).
Status build_status(shell::App& app, SharedState& shared,
                    std::optional<SavedListing> listing = std::nullopt);
std::string write_status_json(const Status& status);
void emit_status(shell::App& app, SharedState& shared,
                 std::optional<SavedListing> listing = std::nullopt);

std::string normalise_schedule(const Config& config);
std::optional<std::uint64_t> next_check(const std::string& schedule, std::uint64_t last_check);
std::string pick_device_name(const std::optional<std::string>& device);

}  // namespace vede
