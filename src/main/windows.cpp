/*
 * Brings the main window forward, reads the --hidden start-up flag, and turns close requests into
 * hides. When the main window closes and no tray is present, the program quits instead. The
 * no-tray message goes to stderr at most once until forget_no_tray_said clears the told_no_tray
 * flag in the state the shell manages.
 */
#include "main/windows.h"

#include <cstdio>
#include <memory>

#include "build_config.h"
#include "main/state.h"

namespace vede {

void show_main_window(shell::App& app) {
  if (!shell::window_exists(app, kMainWindow)) return;
  // Each request's failure is ignored and does not stop the next one.
  shell::show_window(app, kMainWindow);
  shell::unminimise_window(app, kMainWindow);
  shell::focus_window(app, kMainWindow);
}

bool find_main_window(shell::App& app) {
  return shell::window_exists(app, kMainWindow);
}

bool started_hidden(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (arg == "--hidden") return true;
  return false;
}

void hide_on_close(shell::App& app, const std::string& label, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  shell::hide_window(app, label);
  if (label == kMainWindow && !shell::tray_present(app)) {
    say_no_tray(app);
    shell::exit_app(app, 0);
  }
}

std::string no_tray_text() {
  return std::string(build::kProductName) +
         ": no tray was found; closing the main window quits the program";
}

void say_no_tray(shell::App& app) {
  auto shared = std::static_pointer_cast<SharedState>(shell::managed(app));
  // exchange sets the flag and returns its old value, so only the first caller after a reset
  // prints. With no managed state, the message prints every time.
  if (shared && shared->told_no_tray.exchange(true)) return;
  std::fprintf(stderr, "%s\n", no_tray_text().c_str());
  std::fflush(stderr);
}

void forget_no_tray_said(shell::App& app) {
  if (auto shared = std::static_pointer_cast<SharedState>(shell::managed(app)))
    shared->told_no_tray = false;
}

}  // namespace vede
