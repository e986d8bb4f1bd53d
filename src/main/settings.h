// settings.json: the strict reader and the writer of one fixed layout, and
// the JSON string writer they share with the status.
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
// Caller holds the state mutex. Errors are ignored.
void save_settings(const AppState& state);
// The settings text save_settings writes.
std::string settings_text(const Config& config);

// Appends `text` as a JSON string: quote, backslash and control characters
// escaped (short forms where JSON has them, else \u00xx), every other byte as is.
void append_json_string(std::string& out, const std::string& text);
// The same, or null for an absent text.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace vede
