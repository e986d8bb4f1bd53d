// The tray: an AppIndicator (StatusNotifierItem) with a GtkMenu, shown by a
// StatusNotifier host; while no host is registered, an XEmbed icon of our own
// with the same menu in the X11 system tray. Either opens the menu on a click
// and reports no clicks of its own, so the icon-event handler is never called
// on this platform.
#include <libayatana-appindicator/app-indicator.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "shell/gtk/backend.h"
#include "shell/gtk/system_tray.h"

namespace shell {

namespace {

constexpr const char* kIdKey = "vede-menu-id";
// How long a StatusNotifier host may be there before an indicator that has not reached
// it is made again, and how often at most.
constexpr int kHostGraceSeconds = 5;
constexpr int kMaxRemakes = 5;

// The indicator's own XEmbed fallback is switched off: the X11 icon is ours,
// also while a watcher without a host is on the bus, where the indicator
// would not fall back. One icon at a time.
struct NoFallbackIndicator {
  AppIndicator parent;
};
struct NoFallbackIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(NoFallbackIndicator, no_fallback_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* no_fallback(AppIndicator*) {
  return nullptr;
}
void no_unfallback(AppIndicator*, GtkStatusIcon*) {}

void no_fallback_indicator_class_init(NoFallbackIndicatorClass* klass) {
  klass->parent_class.fallback = no_fallback;
  klass->parent_class.unfallback = no_unfallback;
}
void no_fallback_indicator_init(NoFallbackIndicator*) {}

AppIndicator* new_indicator(const std::string& id) {
  return APP_INDICATOR(g_object_new(no_fallback_indicator_get_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", "application-x-executable",
                                    nullptr));
}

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

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  GdkPixbuf* view = gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  GdkPixbuf* copy = gdk_pixbuf_copy(view);
  g_object_unref(view);
  return copy;
}

bool has_picture(const TraySpec& spec) {
  return spec.icon && spec.icon->rgba && spec.icon->width && spec.icon->height;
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
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  std::string path = *dir + "/" + name + ".png";
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, NULL);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  app.tray_icon_file = path;
  return dir;
}

// ---- The X11 icon ------------------------------------------------------------
// GtkStatusIcon is deprecated but is the XEmbed tray icon GTK 3 has (the
// indicator's own fallback is one too).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void pop_up_menu(App& app) {
  if (!app.tray_menu) return;
  GdkEvent* event = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(app.tray_menu), event);
  if (event) gdk_event_free(event);
}

void on_x11_icon_activate(GtkStatusIcon*, gpointer data) {
  pop_up_menu(*static_cast<App*>(data));
}

void on_x11_icon_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  pop_up_menu(*static_cast<App*>(data));
}

// GTK may make the icon's window anew before it docks: the one docked counts.
void on_x11_icon_embedded(GObject* icon, GParamSpec*, gpointer) {
  auto* status_icon = GTK_STATUS_ICON(icon);
  if (gtk_status_icon_is_embedded(status_icon))
    note_docked_icon_window(gtk_status_icon_get_x11_window_id(status_icon));
}

void make_x11_icon(App& app) {
  GtkStatusIcon* icon;
  if (has_picture(app.tray)) {
    GdkPixbuf* pixbuf = icon_pixbuf(*app.tray.icon);
    icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
  } else {
    icon = gtk_status_icon_new_from_icon_name("application-x-executable");
  }
  gtk_status_icon_set_title(icon, app.tray.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, app.tray.tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(on_x11_icon_activate), &app);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_x11_icon_popup), &app);
  // The tray may destroy its window when it dies: errors about it are ours to drop.
  note_docked_icon_window(gtk_status_icon_get_x11_window_id(icon));
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_x11_icon_embedded), nullptr);
  app.x11_icon = icon;
}

// The tray may have destroyed the icon's window already.
void drop_x11_icon(App& app) {
  if (!app.x11_icon) return;
  GtkStatusIcon* icon = std::exchange(app.x11_icon, nullptr);
  ignoring_x_errors([&app, icon] {
    if (app.tray_menu) gtk_menu_popdown(GTK_MENU(app.tray_menu));
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
  });
}

#pragma GCC diagnostic pop

// The indicator looks for the StatusNotifier host and gets its bus connection at the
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
// A tray shows the icon when a StatusNotifier host is registered (the
// indicator), or else when an X11 system tray (the owner of
// _NET_SYSTEM_TRAY_S<screen>) is there (our XEmbed icon). Neither says when
// it goes, so both are followed here.
//
// The StatusNotifier watcher knows whether a host (a panel that shows the
// icons) is registered: its name coming and going is followed, and every
// signal of the watcher, after which it is asked again.

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Puts the icon where it is shown, publishes whether a tray shows it, and
// tells the followers and the waits of a change.
void tray_changed(App& app) {
  // A new X11 icon waits for the watcher's answer: where a host shows the
  // indicator (and a proxy owns the system tray) it would be a second icon.
  const bool sni_unknown =
      !app.watcher_on_bus.has_value() || (*app.watcher_on_bus && !app.sni_answered);
  if (!app.indicator || app.sni_host || !app.system_tray) {
    drop_x11_icon(app);
  } else if (!app.x11_icon && !sni_unknown) {
    make_x11_icon(app);
  }
  const bool present = app.sni_host || app.system_tray;
  if (present == app.tray_present_now.exchange(present)) return;
  // Followers and waits may add more of either while they run.
  auto followers = app.tray_followers;
  for (auto& follower : followers) follower(app, present);
  if (!present) return;
  auto waits = std::move(app.tray_waits);
  app.tray_waits.clear();
  for (auto& [id, wait] : waits) {
    g_source_remove(wait.timer);
    wait.done(app, true);
  }
}

void set_sni_host(App& app, bool present) {
  app.sni_host = present;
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
  if (question->asked != question->app->sni_asked) return;
  question->app->sni_answered = true;
  set_sni_host(*question->app, present);
}

void ask_watcher(App& app, GDBusConnection* bus) {
  auto* question = new HostQuestion{&app, ++app.sni_asked};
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
  app.sni_answered = false;
  // Hosts that come and go are announced by the watcher's signals.
  if (!app.sni_signals) {
    app.sni_signals = g_dbus_connection_signal_subscribe(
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
  ++app.sni_asked;
  set_sni_host(app, false);
}

void on_system_tray_owner(App& app, bool owned) {
  app.system_tray = owned;
  tray_changed(app);
}

void follow_trays(App& app) {
  if (app.tray_followed) return;
  app.tray_followed = true;
  guard_docked_icon_errors();
  watch_system_tray(app, on_system_tray_owner);
  app.sni_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_watcher_appeared, on_watcher_vanished, &app, nullptr);
}

struct WaitTag {
  App* app;
  unsigned id;
};

gboolean on_wait_over(gpointer data) {
  auto* tag = static_cast<WaitTag*>(data);
  App& app = *tag->app;
  auto it = app.tray_waits.find(tag->id);
  if (it != app.tray_waits.end()) {
    TrayFn done = std::move(it->second.done);
    app.tray_waits.erase(it);
    done(app, false);
  }
  return G_SOURCE_REMOVE;
}

base::Result<void> build_icon_now(App& app, const TraySpec& spec) {
  if (auto checked = check_menu(spec.menu); !checked) return checked;
  app.tray = spec;
  // The X11 icon pops the same menu up: it is made once.
  if (!app.tray_menu) app.tray_menu = g_object_ref_sink(make_menu(app, spec.menu));
  if (!app.indicator) {
    app.indicator = new_indicator(app.context.identity.identifier);
    if (!app.indicator) return base::fail("the tray icon cannot be made");
  }
  // Without a picture file the indicator keeps a themed icon rather than failing.
  std::string name;
  if (has_picture(spec)) {
    if (auto dir = write_icon(app, *spec.icon, name)) {
      app_indicator_set_icon_theme_path(app.indicator, dir->c_str());
      app_indicator_set_icon_full(app.indicator, name.c_str(), spec.tooltip.c_str());
    }
  }
  // Hosts show the title as the icon's tooltip.
  app_indicator_set_title(app.indicator, spec.tooltip.c_str());
  app_indicator_set_menu(app.indicator, GTK_MENU(app.tray_menu));
  app_indicator_set_status(app.indicator, APP_INDICATOR_STATUS_ACTIVE);
  follow_trays(app);
  tray_changed(app);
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

bool tray_present(App& app) {
  return app.tray_present_now;
}

void wait_for_tray(App& app, std::chrono::milliseconds limit, TrayFn done) {
  post_later([&app, limit, done = std::move(done)]() mutable {
    follow_trays(app);
    if (app.tray_present_now) {
      done(app, true);
      return;
    }
    const unsigned id = ++app.next_tray_wait;
    const guint timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
                                           on_wait_over, new WaitTag{&app, id},
                                           [](gpointer tag) { delete static_cast<WaitTag*>(tag); });
    app.tray_waits[id] = {timer, std::move(done)};
  });
}

void follow_tray(App& app, TrayFn on_change) {
  // Changes come from the main loop only, so a follower added on the main
  // thread misses none after the call.
  post_to_main(app, [&app, on_change = std::move(on_change)]() mutable {
    follow_trays(app);
    app.tray_followers.push_back(std::move(on_change));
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
