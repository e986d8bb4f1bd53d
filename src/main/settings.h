// settings.json: the strict reader and the writer of one fixed layout.
#pragma once

#include <cstddef>
#include <string>

namespace vede {

struct Config;
struct AppState;

// The most a settings file may hold. What the program writes is a few short
// texts and one line (a path and its signature, some 200 bytes) per saved file
// sent: 16 MiB holds some 80,000 of them. A larger file is read as unreadable.
inline constexpr std::size_t kMaxSettingsBytes = 16 << 20;

// Never fails: every problem gives the defaults.
Config load_settings(const std::string& path);
// Caller holds the state mutex. Errors are ignored. Remembers what it wrote in
// `state.settings_written`.
void save_settings(AppState& state);
// The settings text save_settings writes.
std::string settings_text(const Config& config);

}  // namespace vede
