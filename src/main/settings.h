// settings.json: the strict reader and the writer of one fixed layout, and
// the JSON string writer they share with the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_writer.h"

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

using base::append_json_string;
// A JSON string, or null for an absent text.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace vede
