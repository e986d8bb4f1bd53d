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
// Vetoes a close request and hides that window. While no tray host shows the
// icon, nothing could bring the program back: closing the main window ends it.
void hide_on_close(shell::App& app, const std::string& label, shell::WindowEvent& event);
// What say_no_tray_host writes, without its line feed.
std::string no_tray_host_text();
// Says on stderr, once a run, that no tray host was found.
void say_no_tray_host(shell::App& app);

}  // namespace vede
