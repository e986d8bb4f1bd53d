// settings.json: the strict reader and the writer of one fixed layout, and
// the nullable JSON string they share with the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vede {

struct Config;
struct AppState;

// Current time in whole seconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_secs();
// The same for any time point (the fraction is dropped).
std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t);

// Never fails: every problem gives the defaults.
Config load_settings(const std::string& path);
// Caller holds the state mutex. Errors are ignored. Remembers what it wrote in
// `state.settings_written`.
void save_settings(AppState& state);
// The settings text save_settings writes.
std::string settings_text(const Config& config);

// base::append_json_string, or null for an absent text.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace vede
