// The tray: an AppIndicator (StatusNotifierItem) with a GtkMenu. Hosts open
// the menu on a click and report no clicks of their own, so the icon-event
// handler is never called on this platform. Without a StatusNotifier watcher
// the indicator docks an XEmbed icon in the X11 system tray instead.
#include <libayatana-appindicator/app-indicator.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "shell/gtk/backend.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#endif

namespace shell {

namespace {

constexpr const char* kIdKey = "vede-menu-id";
// How long a tray host may be there before an icon that has not reached it
// is made again, and how often at most.
constexpr int kHostGraceSeconds = 5;
constexpr int kMaxRemakes = 5;

base::Result<void> build_icon_now(App& app, const TraySpec& spec);

base::Result<void> check_menu(const std::vector<MenuEntry>& menu) {
  for (const auto& entry : menu) {
    if (entry.separator) continue;
    if (entry.id.empty()) return base::fail("a menu item has no id");
    if (entry.text.empty()) return base::fail("the menu item " + entry.id + " has no text");
  }
  return {};
}

void on_item(GtkMenuItem* item, gpointer data) {
  App& app = *static_cast<App*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id && app.tray.on_menu) app.tray.on_menu(app, id);
}

GtkWidget* make_menu(App& app, const std::vector<MenuEntry>& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& entry : menu) {
    GtkWidget* item;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item), &app);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
  }
  gtk_widget_show_all(widget);
  return widget;
}

// The indicator names its icon by file; the image goes into a private folder.
std::optional<std::string> icon_folder(App& app) {
  std::string base;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && run[0] == '/') {
    base = run;
  } else {
    base = g_get_user_cache_dir();
  }
  std::string dir = base + "/" + app.context.identity.identifier;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

std::optional<std::string> write_icon(App& app, const WindowIcon& icon, std::string& name) {
  auto dir = icon_folder(app);
  if (!dir) return std::nullopt;
  name = "tray-icon";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  std::string path = *dir + "/" + name + ".png";
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, NULL);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  app.tray_icon_file = path;
  return dir;
}

// The indicator looks for the tray host and gets its bus connection at the
// same time. When the host's name is found first (a loaded machine, a start
// with cold caches), it makes no link to the host, never registers, and says
// nothing but a critical warning: the icon is missing until the host
// restarts. The sign of it is a host on the bus while the indicator is not
// connected; the cure is a new indicator.
bool reached_host(AppIndicator* indicator) {
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  return connected;
}

void remake_indicator(App& app) {
  // Disposed first: it gives up its object path, and a call still under way
  // finds it without a connection and does nothing.
  g_object_run_dispose(G_OBJECT(app.indicator));
  g_object_unref(app.indicator);
  app.indicator = nullptr;
  const TraySpec spec = app.tray;
  (void)build_icon_now(app, spec);
}

gboolean check_tray(gpointer data) {
  App& app = *static_cast<App*>(data);
  if (!app.indicator || reached_host(app.indicator)) {
    app.tray_check = 0;
    return G_SOURCE_REMOVE;
  }
  if (++app.tray_unanswered < kHostGraceSeconds) return G_SOURCE_CONTINUE;
  app.tray_unanswered = 0;
  if (app.tray_remakes++ >= kMaxRemakes) {
    app.tray_check = 0;
    return G_SOURCE_REMOVE;
  }
  remake_indicator(app);
  return G_SOURCE_CONTINUE;
}

void start_tray_check(App& app) {
  app.tray_unanswered = 0;
  if (!app.tray_check) app.tray_check = g_timeout_add_seconds(1, check_tray, &app);
}

void stop_tray_check(App& app) {
  if (app.tray_check) g_source_remove(app.tray_check);
  app.tray_check = 0;
}

// ---- Is there a tray? -------------------------------------------------------
// A tray shows the icon when a StatusNotifier host is registered, or when an
// X11 system tray (the owner of _NET_SYSTEM_TRAY_S<screen>) is there for the
// indicator's XEmbed icon. The indicator docks that icon only while no
// watcher is on the bus (it registers with a watcher, host or not), so the
// system tray counts only then. Without a tray the icon stays invisible and
// the indicator reports nothing, so all of this is followed here.
//
// The StatusNotifier watcher knows whether a host (a panel that shows the
// icons) is registered: its name coming and going is followed, and every
// signal of the watcher, after which it is asked again.

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Publishes whether a tray shows the icon; ends the waits for one once it does.
void tray_changed(App& app) {
  const bool docks = app.system_tray && app.watcher_on_bus == false;
  app.tray_shown = app.tray_host || docks;
  if (!app.tray_shown) return;
  auto waits = std::move(app.tray_host_waits);
  app.tray_host_waits.clear();
  for (auto& [id, wait] : waits) {
    g_source_remove(wait.timer);
    wait.done(app, true);
  }
}

void set_tray_host(App& app, bool present) {
  app.tray_host = present;
  tray_changed(app);
}

struct HostQuestion {
  App* app;
  unsigned asked;
};

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HostQuestion> question(static_cast<HostQuestion*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A watcher that cannot tell is taken to have its host: only a "no" counts.
  bool present = true;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  // A later question (or the watcher's leaving) makes this answer stale.
  if (question->asked == question->app->tray_host_asked) set_tray_host(*question->app, present);
}

void ask_watcher(App& app, GDBusConnection* bus) {
  auto* question = new HostQuestion{&app, ++app.tray_host_asked};
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                         on_host_answer, question);
}

void on_watcher_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer data) {
  ask_watcher(*static_cast<App*>(data), bus);
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  App& app = *static_cast<App*>(data);
  app.watcher_on_bus = true;
  tray_changed(app);
  // Hosts that come and go are announced by the watcher's signals.
  if (!app.tray_host_signals) {
    app.tray_host_signals = g_dbus_connection_signal_subscribe(
        bus, kWatcher, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_watcher_signal, &app, nullptr);
  }
  ask_watcher(app, bus);
  start_tray_check(app);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  App& app = *static_cast<App*>(data);
  stop_tray_check(app);
  app.watcher_on_bus = false;
  ++app.tray_host_asked;
  set_tray_host(app, false);
}

// The system tray's selection changes owner, or its owner goes away, as
// XFixes tells.
#ifdef GDK_WINDOWING_X11
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  App& app = *static_cast<App*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != app.xfixes_event_base + XFixesSelectionNotify) return GDK_FILTER_CONTINUE;
  const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
  if (notify->selection == app.system_tray_atom) {
    app.system_tray = notify->owner != None;
    tray_changed(app);
  }
  return GDK_FILTER_CONTINUE;
}
#endif

void watch_system_tray(App& app) {
  if (app.system_tray_watched) return;
  app.system_tray_watched = true;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int error_base = 0;
  int major = 5;
  int minor = 0;
  if (!XFixesQueryExtension(x, &app.xfixes_event_base, &error_base) ||
      !XFixesQueryVersion(x, &major, &minor))
    return;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  app.system_tray_atom = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
  gdk_window_add_filter(nullptr, on_x_event, &app);
  // Changes are asked for first, so none falls between them and the owner read.
  XFixesSelectSelectionInput(x, RootWindow(x, screen), app.system_tray_atom,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  app.system_tray = XGetSelectionOwner(x, app.system_tray_atom) != None;
  tray_changed(app);
#endif
}

void watch_tray_host(App& app) {
  watch_system_tray(app);
  if (app.tray_host_watch) return;
  app.tray_host_watch =
      g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       on_watcher_appeared, on_watcher_vanished, &app, nullptr);
}

struct WaitTag {
  App* app;
  unsigned id;
};

gboolean on_wait_over(gpointer data) {
  auto* tag = static_cast<WaitTag*>(data);
  App& app = *tag->app;
  auto it = app.tray_host_waits.find(tag->id);
  if (it != app.tray_host_waits.end()) {
    TrayHostFn done = std::move(it->second.done);
    app.tray_host_waits.erase(it);
    done(app, false);
  }
  return G_SOURCE_REMOVE;
}

base::Result<void> build_icon_now(App& app, const TraySpec& spec) {
  if (auto checked = check_menu(spec.menu); !checked) return checked;
  watch_tray_host(app);
  app.tray = spec;
  GtkWidget* menu = make_menu(app, spec.menu);
  if (!app.indicator) {
    app.indicator =
        app_indicator_new(app.context.identity.identifier.c_str(), "application-x-executable",
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!app.indicator) return base::fail("the tray icon cannot be made");
  }
  // Without a picture file the indicator keeps a themed icon rather than failing.
  std::string name;
  if (spec.icon && spec.icon->rgba && spec.icon->width && spec.icon->height) {
    if (auto dir = write_icon(app, *spec.icon, name)) {
      app_indicator_set_icon_theme_path(app.indicator, dir->c_str());
      app_indicator_set_icon_full(app.indicator, name.c_str(), spec.tooltip.c_str());
    }
  }
  // Hosts show the title as the icon's tooltip.
  app_indicator_set_title(app.indicator, spec.tooltip.c_str());
  app_indicator_set_menu(app.indicator, GTK_MENU(menu));
  app_indicator_set_status(app.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace

base::Result<void> build_tray_menu(App& app, const std::vector<MenuEntry>& menu) {
  (void)app;
  return check_menu(menu);
}

base::Result<void> build_tray_icon(App& app, const TraySpec& spec) {
  return call_on_main<base::Result<void>>(app, [&app, &spec] { return build_icon_now(app, spec); });
}

bool tray_host_present(App& app) {
  return app.tray_shown;
}

void wait_for_tray_host(App& app, std::chrono::milliseconds limit, TrayHostFn done) {
  post_to_main(app, [&app, limit, done = std::move(done)]() mutable {
    watch_tray_host(app);
    if (app.tray_shown) {
      done(app, true);
      return;
    }
    const unsigned id = ++app.next_tray_host_wait;
    const guint timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
                                           on_wait_over, new WaitTag{&app, id},
                                           [](gpointer tag) { delete static_cast<WaitTag*>(tag); });
    app.tray_host_waits[id] = {timer, std::move(done)};
  });
}

void remove_tray_icon_file(App& app) {
  if (app.tray_icon_file.empty()) return;
  std::filesystem::path file(app.tray_icon_file);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // The folder goes too when nothing else is in it.
  std::filesystem::remove(file.parent_path(), ignored);
  app.tray_icon_file.clear();
}

}  // namespace shell
