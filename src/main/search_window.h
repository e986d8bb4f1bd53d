// The search shortcut's handler and the small always-on-top search window.
#pragma once

#include "shell/shell.h"

namespace vede {

shell::WindowSpec search_window_spec();
void on_search_hotkey(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);
// Builds the window on first use; later shows it again and sends "search-shown".
void show_search_window(shell::App& app);

}  // namespace vede
