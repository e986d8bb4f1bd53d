// settings.json: the strict reader and the writer of one fixed layout.
#pragma once

#include <string>

namespace vede {

struct Config;
struct AppState;

// Never fails: every problem gives the defaults.
Config load_settings(const std::string& path);
// Caller holds the state mutex. Errors are ignored. Remembers what it wrote in
// `state.settings_written`.
void save_settings(AppState& state);
// The settings text save_settings writes.
std::string settings_text(const Config& config);

}  // namespace vede
