// Global shortcuts on X11 through keybinder. The backend remembers which
// shortcuts it holds; keybinder reports presses only.
#include "shell/gtk/backend.h"

#include <keybinder.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

namespace shell {

namespace {

// The keybinder accelerator: modifiers, then the key's X keysym name.
std::string accelerator(const Shortcut& s) {
  std::string out;
  if (s.control) out += "<Control>";
  if (s.alt) out += "<Alt>";
  if (s.shift) out += "<Shift>";
  if (s.super) out += "<Super>";
  if (s.key.compare(0, 3, "Key") == 0) {
    out += static_cast<char>(s.key[3] - 'A' + 'a');
  } else if (s.key.compare(0, 5, "Digit") == 0) {
    out += s.key[5];
  } else {
    out += s.key;
  }
  return out;
}

struct Binding {
  App* app;
  Shortcut shortcut;
};

void on_press(const char*, void* data) {
  auto* binding = static_cast<Binding*>(data);
  App& app = *binding->app;
  if (app.builder.on_shortcut)
    app.builder.on_shortcut(app, binding->shortcut, ShortcutState::Pressed);
}

bool held(App& app, const Shortcut& s) {
  std::lock_guard lock(app.shortcuts_mutex);
  return std::find(app.shortcuts.begin(), app.shortcuts.end(), s) != app.shortcuts.end();
}

}  // namespace

void init_shortcuts(App& app) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  keybinder_init();
  // Cooked accelerators turn Shift+letter into the capital's keysym, which
  // never matches a grab: use the keys as written.
  keybinder_set_use_cooked_accelerators(FALSE);
  app.keybinder_ready = true;
#else
  (void)app;
#endif
}

bool register_shortcut(App& app, const Shortcut& shortcut) {
  // Only keys the accelerator below can name (a key word parses alone).
  if (!parse_shortcut(shortcut.key)) return false;
  return call_on_main<bool>(app, [&app, shortcut] {
    if (!app.keybinder_ready) return false;
    if (held(app, shortcut)) return true;
    auto* binding = new Binding{&app, shortcut};
    std::string accel = accelerator(shortcut);
    if (!keybinder_bind_full(accel.c_str(), on_press, binding,
                             [](void* data) { delete static_cast<Binding*>(data); })) {
      delete binding;  // keybinder keeps nothing of a failed binding
      return false;
    }
    std::lock_guard lock(app.shortcuts_mutex);
    app.shortcuts.push_back(shortcut);
    return true;
  });
}

bool unregister_shortcut(App& app, const Shortcut& shortcut) {
  return call_on_main<bool>(app, [&app, shortcut] {
    if (!held(app, shortcut)) return false;
    keybinder_unbind_all(accelerator(shortcut).c_str());
    std::lock_guard lock(app.shortcuts_mutex);
    app.shortcuts.erase(std::find(app.shortcuts.begin(), app.shortcuts.end(), shortcut));
    return true;
  });
}

bool is_shortcut_registered(App& app, const Shortcut& shortcut) {
  return held(app, shortcut);
}

}  // namespace shell
