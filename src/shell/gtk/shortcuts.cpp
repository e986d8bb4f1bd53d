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

bool is_function_key(const std::string& word) {
  if (word.size() < 2 || word.size() > 3 || word[0] != 'F' || word[1] == '0') return false;
  if (!std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int n = std::stoi(word.substr(1));
  return n >= 1 && n <= 24;
}

bool is_key(const std::string& word) {
  if (word.size() == 4 && word.compare(0, 3, "Key") == 0) return word[3] >= 'A' && word[3] <= 'Z';
  if (word.size() == 6 && word.compare(0, 5, "Digit") == 0) return word[5] >= '0' && word[5] <= '9';
  return is_function_key(word);
}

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

std::optional<Shortcut> parse_shortcut(const std::string& text) {
  Shortcut s;
  bool has_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('+', start);
    std::string word = text.substr(start, end == std::string::npos ? end : end - start);
    if (word == "Control") {
      s.control = true;
    } else if (word == "Alt") {
      s.alt = true;
    } else if (word == "Shift") {
      s.shift = true;
    } else if (word == "Super") {
      s.super = true;
    } else if (!has_key && is_key(word)) {
      s.key = word;
      has_key = true;
    } else {
      return std::nullopt;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!has_key) return std::nullopt;
  return s;
}

bool register_shortcut(App& app, const Shortcut& shortcut) {
  if (!is_key(shortcut.key)) return false;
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
