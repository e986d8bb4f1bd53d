// The main window and the start-up argument rule.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace vede {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSearchWindow = "search";

// Shows, unminimises and focuses the main window; failures are ignored.
void show_main_window(shell::App& app);
// Whether the main window exists.
bool find_main_window(shell::App& app);
bool started_hidden(const std::vector<std::string>& args);
// Vetoes a close request and hides that window. While no tray shows the
// icon, nothing could bring the program back: closing the main window ends it.
void hide_on_close(shell::App& app, const std::string& label, shell::WindowEvent& event);
// What say_no_tray writes, without its line feed.
std::string no_tray_text();
// Says on stderr that no tray was found: once for each time the tray is missing.
void say_no_tray(shell::App& app);
// The tray came (or was there): a later loss of it is said again.
void forget_no_tray_said(shell::App& app);

}  // namespace vede
