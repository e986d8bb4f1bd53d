/*
 * Defines the small centred, fixed-size, always-on-top search window and shows it when the search
 * shortcut is pressed. The first call builds it. Later calls bring the existing window forward and
 * tell its page with a "search-shown" event.
 */
#include "main/search_window.h"

#include "main/windows.h"

namespace vede {

shell::WindowSpec search_window_spec() {
  shell::WindowSpec spec;
  spec.label = kSearchWindow;
  spec.page = "search.html";
  spec.title = "Search varnok";
  spec.width = 560;
  spec.height = 132;
  spec.centred = true;
  spec.resizable = false;
  spec.minimisable = false;
  spec.maximisable = false;
  spec.always_on_top = true;
  spec.focused = true;
  return spec;
}

void on_search_hotkey(shell::App& app, const shell::Shortcut&, shell::ShortcutState state) {
  // Any state other than Pressed, such as the release, is ignored.
  if (state == shell::ShortcutState::Pressed) show_search_window(app);
}

void show_search_window(shell::App& app) {
  if (!shell::window_exists(app, kSearchWindow)) {
    // A new window focuses its own field; a failed build is tried again next time.
    shell::create_window(app, search_window_spec());
    return;
  }
  // Shown, unminimised and focused before the event, so the page receives "search-shown" once it
  // is visible and can take the keyboard.
  shell::show_window(app, kSearchWindow);
  shell::unminimise_window(app, kSearchWindow);
  shell::focus_window(app, kSearchWindow);
  shell::emit_event(app, "search-shown", "null");
}

}  // namespace vede
