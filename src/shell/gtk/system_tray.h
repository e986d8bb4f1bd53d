// The X11 side of the tray, kept apart so that Xlib's macros (None, Status,
// Bool, True) stay out of the rest of the backend.
#pragma once

#include <functional>

namespace shell {

struct App;

// Follows the owner of the system tray selection _NET_SYSTEM_TRAY_S<screen>:
// `on_owner` runs on the main thread with whether it has one, once at once and
// then at every change. Returns false (and follows nothing) when the display
// is not an X11 one.
using TrayOwnerFn = std::function<void(App&, bool owned)>;
bool watch_system_tray(App& app, TrayOwnerFn on_owner);

// A system tray may destroy the icon window docked in it (a tray killed
// without handing its icons back): X errors about that window and its
// drawing must not end the program. Call once, after GDK's display is open.
void guard_docked_icon_errors();
// The X window of an icon made to dock in a system tray (0: none).
void note_docked_icon_window(unsigned long window);
// Runs `fn`; X errors of the requests it makes are dropped, also those that
// come later (the icon's window may be gone already when it is taken down).
void ignoring_x_errors(const std::function<void()>& fn);

}  // namespace shell
