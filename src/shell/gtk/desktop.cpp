// Desktop services: configuration folder, start at login (XDG autostart),
// notifications (libnotify), the folder picker and the URL opener.
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/files.h"
#include "shell/gtk/backend.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// The user's configuration root: $XDG_CONFIG_HOME, else .config in the home
// folder (the password database's when HOME is not set).
std::optional<std::string> config_root() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = base::home_folder()) return *home + "/.config";
  return std::nullopt;
}

std::optional<std::string> autostart_file(App& app) {
  auto root = config_root();
  if (!root) return std::nullopt;
  return *root + "/autostart/" + app.context.identity.identifier + ".desktop";
}

// One argument of an Exec line, quoted and escaped as desktop entries want
// (the key file escapes the value as a whole when it is written).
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
  return quoted;
}

// What the entry starts: this program, and its Exec command with our
// arguments. None when it cannot be written safely.
struct Launch {
  std::string program;
  std::string exec;
};

std::optional<Launch> launch(App& app) {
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
  auto exec = exec_argument(self);
  if (!exec) return std::nullopt;
  for (const auto& arg : app.builder.autostart_args) {
    auto quoted = exec_argument(arg);
    if (!quoted) return std::nullopt;
    *exec += " " + *quoted;
  }
  return Launch{self, *exec};
}

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
// Desktop settings switch an entry off with this key (or with Hidden).
constexpr const char* kGnomeEnabled = "X-GNOME-Autostart-enabled";
// Far more than any entry; a bigger file is not one.
constexpr std::size_t kEntryLimit = 64 * 1024;

std::optional<std::string> entry_string(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  if (!value) return std::nullopt;
  std::string out = value;
  g_free(value);
  return out;
}

// Set, and reads as `value`; a value that is not a boolean counts as unset.
bool entry_flag_is(GKeyFile* file, const char* key, bool value) {
  GError* error = nullptr;
  bool read = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return read == value;
}

}  // namespace

std::optional<std::string> config_dir(App& app) {
  auto root = config_root();
  if (!root) return std::nullopt;
  return *root + "/" + app.context.identity.identifier;
}

bool autostart_enable(App& app) {
  std::lock_guard lock(app.autostart_mutex);
  auto path = autostart_file(app);
  auto command = launch(app);
  if (!path || !command) return false;
  // Written whole: keys with which the desktop switched an earlier entry off
  // are gone.
  KeyFile entry(g_key_file_new());
  const auto& identity = app.context.identity;
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME,
                        identity.product_name.c_str());
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_COMMENT,
                        identity.description.c_str());
  // Once the program is removed, the session skips the entry.
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC,
                        command->program.c_str());
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, command->exec.c_str());
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON,
                        identity.identifier.c_str());
  g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, FALSE);
  gsize size = 0;
  gchar* data = g_key_file_to_data(entry.get(), &size, nullptr);
  std::string text(data, size);
  g_free(data);
  std::error_code ec;
  fs::create_directories(fs::path(*path).parent_path(), ec);
  if (ec) return false;
  return base::replace_file(*path, text).ok();
}

bool autostart_disable(App& app) {
  std::lock_guard lock(app.autostart_mutex);
  auto path = autostart_file(app);
  if (!path) return false;
  std::error_code ec;
  fs::remove(*path, ec);
  return !ec;
}

std::optional<bool> autostart_is_enabled(App& app) {
  std::lock_guard lock(app.autostart_mutex);
  auto path = autostart_file(app);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*path, ec)) {
    if (ec) return std::nullopt;
    return false;
  }
  auto bytes = base::read_file(*path, kEntryLimit + 1);
  if (!bytes) return std::nullopt;
  // A file that is no desktop entry starts nothing.
  KeyFile entry(g_key_file_new());
  if (bytes->size() > kEntryLimit ||
      !g_key_file_load_from_data(entry.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE,
                                 nullptr))
    return false;
  // Ours: it starts this program with our arguments.
  auto command = launch(app);
  if (!command || entry_string(entry.get(), G_KEY_FILE_DESKTOP_KEY_EXEC) != command->exec)
    return false;
  return !entry_flag_is(entry.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, true) &&
         !entry_flag_is(entry.get(), kGnomeEnabled, false);
}

void init_notifications(App& app) {
  notify_init(app.context.identity.product_name.c_str());
}

bool notify(App& app, const std::string& title, const std::string& body) {
  std::lock_guard lock(app.notify_mutex);
  if (!notify_is_initted()) return false;
  // The program's icon, and its launcher so the desktop files the
  // notification under the program.
  const std::string& id = app.context.identity.identifier;
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), id.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", id.c_str());
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(n);
  return shown;
}

namespace {

// The open picker's own window, when GTK shows one of its own (not a portal).
GtkWindow* picker_window(GtkWindow* parent) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (GTK_IS_FILE_CHOOSER(window) && gtk_window_get_transient_for(window) == parent &&
        gtk_widget_get_visible(GTK_WIDGET(window)))
      found = window;
  }
  g_list_free(all);
  return found;
}

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  App& app = *static_cast<App*>(data);
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      if (char* path = g_file_get_path(file)) {  // null when not local
        folder = path;
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  auto waiting = std::move(app.picker_waiting);
  app.picker_waiting.clear();
  app.picker = nullptr;
  g_object_unref(dialog);
  for (auto& done : waiting) done(folder);
}

}  // namespace

void pick_folder(App& app, const std::string& title, FolderFn done) {
  post_to_main(app, [&app, title, done = std::move(done)]() mutable {
    app.picker_waiting.push_back(std::move(done));
    auto main = app.windows.find("main");
    GtkWindow* parent = main == app.windows.end() ? nullptr : main->second->window;
    if (app.picker) {
      // One picker at a time: a second request brings the open one forward.
      if (GtkWindow* open = picker_window(parent)) gtk_window_present(open);
      return;
    }
    if (parent && !gtk_window_has_group(parent)) {
      // A modal picker blocks only its own window group: the search window,
      // outside it, stays usable while the picker is open.
      GtkWindowGroup* group = gtk_window_group_new();
      gtk_window_group_add_window(group, parent);
      g_object_unref(group);
    }
    app.picker = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(app.picker), TRUE);
    g_signal_connect(app.picker, "response", G_CALLBACK(on_picker_response), &app);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(app.picker));
  });
}

namespace {

// How long a caller off the main thread waits for the opener's verdict. An
// opener still running by then has started a browser in the foreground (as
// xdg-open does without a desktop environment): that counts as opened.
constexpr guint kOpenerWaitMs = 5000;

// Waits, on this thread and its own main context, for the opener to exit.
bool opener_succeeded(GSubprocess* opener) {
  struct Wait {
    bool done = false;
    bool ok = true;
  } wait;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  g_subprocess_wait_async(
      opener, cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* wait = static_cast<Wait*>(data);
        GError* error = nullptr;
        if (g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error))
          wait->ok = g_subprocess_get_successful(G_SUBPROCESS(source));
        else
          g_error_free(error);  // cancelled: still running
        wait->done = true;
      },
      &wait);
  GSource* timeout = g_timeout_source_new(kOpenerWaitMs);
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(data));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timeout, context);
  while (!wait.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return wait.ok;
}

}  // namespace

bool open_url(App& app, const std::string& url, OpenerVerdict verdict) {
  // The address is one argument of the opener; no shell reads it.
  const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  // The browser it starts may be WebKit's too, and keeps all its compilers.
  if (const char* name = page_compiler_switch()) g_subprocess_launcher_unsetenv(launcher, name);
  GSubprocess* opener = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!opener) {
    g_error_free(error);
    return false;
  }
  // GLib reaps the opener whether or not anyone waits for it. The main thread
  // never waits for a child: its callers ignore the outcome anyway.
  bool opened = verdict == OpenerVerdict::Ignore || on_main_thread(app) || opener_succeeded(opener);
  g_object_unref(opener);
  return opened;
}

}  // namespace shell
