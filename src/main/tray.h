// The tray icon, its menu and their handlers.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "build_config.h"
#include "main/state.h"
#include "shell/shell.h"

namespace vede {

inline constexpr const char* kTrayTooltip = build::kProductName;

std::vector<shell::MenuEntry> tray_menu_entries();
// Fails when the icon cannot be built. `icon` may be null.
base::Result<void> build_tray_icon(shell::App& app, SharedHandle shared,
                                   const std::vector<shell::MenuEntry>& menu,
                                   const shell::WindowIcon* icon);

void on_tray_menu(shell::App& app, const SharedHandle& shared, const std::string& id);
void on_tray_icon(shell::App& app, const shell::TrayIconEvent& event);
// Body of the thread of one "Vede now" click: a forced pass that notifies.
void run_tray_sync(shell::App& app, SharedHandle shared);

}  // namespace vede
