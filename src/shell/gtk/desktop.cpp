// Desktop services: configuration folder, start at login (XDG autostart),
// notifications (libnotify), the folder picker and the URL opener.
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/gtk/backend.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// The user's configuration root: $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> config_root() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = absolute_env("HOME")) return *home + "/.config";
  return std::nullopt;
}

std::optional<std::string> autostart_file(App& app) {
  auto root = config_root();
  if (!root) return std::nullopt;
  return *root + "/autostart/" + app.context.identity.identifier + ".desktop";
}

// One argument of an Exec line, quoted and escaped as desktop entries want.
std::optional<std::string> exec_argument(const std::string& arg) {
  static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool needs_quotes = arg.empty();
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (reserved.find(c) != std::string::npos) needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted = "\"" + quoted + "\"";
  // The value itself escapes each backslash once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// The Exec line this program writes; none when it cannot be written safely.
std::optional<std::string> exec_line(App& app) {
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::nullopt;
  // A package upgrade replaces the running binary, and the kernel then names
  // it "<path> (deleted)": the entry must start the new one at <path>.
  constexpr std::string_view deleted = " (deleted)";
  if (self.ends_with(deleted) && !fs::exists(self, ec)) {
    self.resize(self.size() - deleted.size());
    if (!fs::is_regular_file(self, ec)) return std::nullopt;
  }
  // Desktop entries are UTF-8; no entry can name any other path.
  if (!g_utf8_validate(self.data(), static_cast<gssize>(self.size()), nullptr)) return std::nullopt;
  auto line = exec_argument(self);
  if (!line) return std::nullopt;
  std::string out = "Exec=" + *line;
  for (const auto& arg : app.builder.autostart_args) {
    auto quoted = exec_argument(arg);
    if (!quoted) return std::nullopt;
    out += " " + *quoted;
  }
  return out;
}

// Single-line texts for the entry's other keys.
std::string entry_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::mutex autostart_mutex;

}  // namespace

std::optional<std::string> config_dir(App& app) {
  auto root = config_root();
  if (!root) return std::nullopt;
  return *root + "/" + app.context.identity.identifier;
}

bool autostart_enable(App& app) {
  std::lock_guard lock(autostart_mutex);
  auto path = autostart_file(app);
  auto exec = exec_line(app);
  if (!path || !exec) return false;
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nVersion=1.0\n"
        << "Name=" << entry_text(app.context.identity.product_name) << "\n"
        << "Comment=" << entry_text(app.context.identity.description) << "\n"
        << *exec << "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  fs::create_directories(fs::path(*path).parent_path(), ec);
  if (ec) return false;
  std::string tmp = *path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry.str();
    if (!out.flush()) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, *path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

bool autostart_disable(App& app) {
  std::lock_guard lock(autostart_mutex);
  auto path = autostart_file(app);
  if (!path) return false;
  std::error_code ec;
  fs::remove(*path, ec);
  return !ec;
}

std::optional<bool> autostart_is_enabled(App& app) {
  std::lock_guard lock(autostart_mutex);
  auto path = autostart_file(app);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*path, ec)) {
    if (ec) return std::nullopt;
    return false;
  }
  std::ifstream in(*path);
  if (!in) return std::nullopt;
  // Ours: it starts this program with our arguments.
  auto exec = exec_line(app);
  std::string line;
  while (std::getline(in, line)) {
    if (exec && line == *exec) return true;
  }
  return false;
}

void init_notifications(App& app) {
  notify_init(app.context.identity.product_name.c_str());
}

bool notify(App& app, const std::string& title, const std::string& body) {
  std::lock_guard lock(app.notify_mutex);
  if (!notify_is_initted()) return false;
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(n);
  return shown;
}

std::optional<std::string> pick_folder(App& app, const std::string& title) {
  // The answer comes from the main thread, which must not wait for itself.
  if (on_main_thread(app)) return std::nullopt;
  using Answer = std::promise<std::optional<std::string>>;
  auto answer = std::make_shared<Answer>();
  auto result = answer->get_future();
  post_to_main(app, [title, answer] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* held = new std::shared_ptr<Answer>(answer);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
          std::optional<std::string> folder;
          if (response == GTK_RESPONSE_ACCEPT) {
            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
            if (file) {
              if (char* path = g_file_get_path(file)) {  // null when not local
                folder = path;
                g_free(path);
              }
              g_object_unref(file);
            }
          }
          try {
            (*answer)->set_value(std::move(folder));
          } catch (const std::future_error&) {
            // Answered already.
          }
          g_object_unref(d);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the dialog went away without an answer
  }
}

bool open_url(App&, const std::string& url) {
  // The address is one argument of the opener; no shell reads it.
  const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace shell
