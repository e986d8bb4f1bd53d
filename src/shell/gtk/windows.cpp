// Windows with web views: their creation, showing, hiding and focus, requests
// from other threads, closing, and what a window may load or offer in its
// right-click menu. How a page talks to the program is in page_channel.cpp.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/backend.h"

namespace shell {

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  App& app = *window->app;
  std::string label = window->spec.label;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (app.builder.on_window_event) app.builder.on_window_event(app, label, event);
  if (event.prevent_close) return TRUE;
  // The close goes ahead: forget the label. The record is kept, since the
  // window's handlers still point at it until GTK has destroyed everything.
  auto it = app.windows.find(label);
  if (it != app.windows.end()) {
    forget_page(it->second->channel);
    app.retired_windows.push_back(std::move(it->second));
    app.windows.erase(it);
    std::lock_guard lock(app.labels_mutex);
    app.labels.erase(label);
  }
  return FALSE;
}

// How long after a key's last press its next repeat can come: the
// keyboard's repeat delay (or interval, when longer), and room for a busy X
// server.
guint32 repeat_span(const Window& w) {
  unsigned delay = 660;  // the X server's default
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  unsigned asked = 0;
  unsigned interval = 0;
  if (GDK_IS_X11_DISPLAY(display) &&
      XkbGetAutoRepeatRate(GDK_DISPLAY_XDISPLAY(display), XkbUseCoreKbd, &asked, &interval))
    delay = std::max(asked, interval);
#else
  (void)w;
#endif
  return delay + 500;
}

// A key pressed in one of our windows and still held when another gets the
// focus (Enter in the search field hides the search window, and the main
// window's focused button is next) keeps going to the first: its repeats
// and its release do nothing in the other. A press that comes later than a
// repeat could is a new one, so a release that went to another program
// costs no later press.
bool pressed_in_other_window(Window& w, const GdkEventKey& key) {
  for (auto& [label, other] : w.app->windows) {
    if (other.get() == &w) continue;
    auto it = other->keys_down.find(key.hardware_keycode);
    if (it == other->keys_down.end()) continue;
    if (key.type == GDK_KEY_RELEASE) {
      other->keys_down.erase(it);
      return true;
    }
    if (key.time - it->second <= repeat_span(w)) {
      it->second = key.time;
      return true;
    }
    other->keys_down.erase(it);
  }
  return false;
}

// A window is shown while its page still loads, and keys typed then would
// reach the blank document before it, or the page before its script has put
// the focus in its field: they wait until the load has finished and then go
// on, in order, ahead of any key typed after.
gboolean on_key_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->handing_on) return FALSE;  // a held key, on its way now
  const GdkEventKey& key = event->key;
  if (pressed_in_other_window(*w, key)) return TRUE;
  if (key.type == GDK_KEY_PRESS) {
    w->keys_down[key.hardware_keycode] = key.time;
  } else {
    w->keys_down.erase(key.hardware_keycode);
  }
  if (w->key_hold == KeyHold::Passing) return FALSE;
  w->held_keys.push_back(gdk_event_copy(event));
  return TRUE;
}

// From the main loop, not from within WebKit's own signal; keys that come
// meanwhile are still held, behind the others.
gboolean release_keys(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->key_release = 0;
  w->key_hold = KeyHold::Passing;
  w->handing_on = true;
  for (GdkEvent* event : std::exchange(w->held_keys, {})) {
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  w->handing_on = false;
  return G_SOURCE_REMOVE;
}

// Keys wait from now until the next load of the page has finished; those
// already held keep waiting.
void hold_keys(Window& w) {
  if (w.key_release) g_source_remove(std::exchange(w.key_release, 0));
  w.key_hold = KeyHold::Waiting;
}

void load_page(Window& w) {
  hold_keys(w);
  webkit_web_view_load_uri(w.view, page_uri(w.spec.page).c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) forget_page(w->channel);
  // Only a load that started while keys wait lets them go: an ended web
  // process may still report the end of the load it was doing.
  if (event == WEBKIT_LOAD_STARTED && w->key_hold == KeyHold::Waiting) {
    w->key_hold = KeyHold::Loading;
  } else if (event == WEBKIT_LOAD_FINISHED && w->key_hold == KeyHold::Loading) {
    w->key_hold = KeyHold::Releasing;
    w->key_release = g_idle_add(release_keys, w);
  }
}

// A window whose web process ended (killed, crashed, out of memory) would
// keep its last picture and answer no click: it loads its page again, which
// draws from a fresh status. A process that keeps ending gets at most
// kMaxReloads loads in any kReloadSpan, so it cannot spin.
constexpr std::size_t kMaxReloads = 3;
constexpr gint64 kReloadSpan = 30 * G_USEC_PER_SEC;

bool is_current(const Window& w) {
  auto it = w.app->windows.find(w.spec.label);
  return it != w.app->windows.end() && it->second.get() == &w;
}

gboolean reload_page(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->reload_timer = 0;
  if (is_current(*w)) {
    w->reloads.push_back(g_get_monotonic_time());
    load_page(*w);
  }
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !is_current(*w)) return;
  // The old page's events answer and the events waiting for it go with it;
  // keys typed from now on are for the page loaded again.
  forget_page(w->channel);
  hold_keys(*w);
  if (w->reload_timer) return;
  gint64 now = g_get_monotonic_time();
  while (!w->reloads.empty() && now - w->reloads.front() >= kReloadSpan) w->reloads.pop_front();
  gint64 wait = w->reloads.size() < kMaxReloads ? 0 : w->reloads.front() + kReloadSpan - now;
  // Loaded from the main loop, once WebKit is done with the process's end.
  w->reload_timer = g_timeout_add(static_cast<guint>((wait + 999) / 1000), reload_page, w);
}

// A window shows its own stored page and loads nothing else: a link or a
// file dropped on it, any other address and any new window are refused. Our
// pages hold no links, frames or forms that leave them; the site opens in
// the browser through the program.
bool is_window_page(const Window& w, const char* uri) {
  if (!uri) return false;
  std::string_view address = uri;
  return address.substr(0, address.find('#')) == page_uri(w.spec.page);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_window_page(*static_cast<Window*>(data), uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The right-click menu keeps its editing items (the search field's cut, copy
// and paste); back, forward, stop, reload and opening links or images would
// leave the page.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

void keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  // A separator stays only between two items that stay.
  WebKitContextMenuItem* separator = nullptr;
  bool kept = false;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (kept && !separator) {
        separator = item;
      } else {
        webkit_context_menu_remove(menu, item);
      }
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      kept = true;
      separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (separator) webkit_context_menu_remove(menu, separator);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  keep_editing_items(menu);
  return FALSE;  // WebKit shows no menu that has nothing left
}

void apply_functions(GtkWidget* widget, gpointer data) {
  const WindowSpec& spec = static_cast<Window*>(data)->spec;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  int functions = GDK_FUNC_MOVE;
  if (spec.resizable) functions |= GDK_FUNC_RESIZE;
  if (spec.minimisable) functions |= GDK_FUNC_MINIMIZE;
  if (spec.maximisable && spec.resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (spec.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

guint32 server_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

Window* find_window(App& app, const std::string& label) {
  auto it = app.windows.find(label);
  return it == app.windows.end() ? nullptr : it->second.get();
}

bool window_exists_any_thread(App& app, const std::string& label) {
  std::lock_guard lock(app.labels_mutex);
  return app.labels.count(label) > 0;
}

// Runs a window request on the main thread. From another thread it is queued
// and the answer is whether the window exists now: waiting for the main
// thread here could deadlock against a lock the main thread is waiting for.
bool window_request(App& app, const std::string& label, void (*op)(Window&)) {
  if (on_main_thread(app)) {
    Window* w = find_window(app, label);
    if (!w) return false;
    op(*w);
    return true;
  }
  if (!window_exists_any_thread(app, label)) return false;
  post_to_main(app, [&app, label, op] {
    if (Window* w = find_window(app, label)) op(*w);
  });
  return true;
}

// Set once, before any other thread exists.
const char* compiler_switch = nullptr;

}  // namespace

void limit_page_compilers() {
  // The pages' scripts are small and run once every few seconds: the
  // optimising tiers never pay back, and their code and data cost the two
  // processes some 2.4 MiB. The baseline compiler stays: with no JIT at all
  // the idle program used 45 % more CPU. A value the user set (to look into
  // WebKit) is kept.
  constexpr const char* kName = "JSC_useDFGJIT";
  if (std::getenv(kName) || setenv(kName, "0", 0) != 0) return;
  compiler_switch = kName;
}

const char* page_compiler_switch() {
  return compiler_switch;
}

void setup_web_context(App& app) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // The page process measures its own memory by reading all of
  // /proc/self/smaps, every 30 s by default: some 20 ms of its main thread
  // each time, most of what it does while the program idles. Our pages grow
  // only with the statuses they draw; every 5 minutes is often enough.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 300);
  app.web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", memory, NULL));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(app.web_context, TRUE);
  webkit_web_context_set_cache_model(app.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(app.web_context, kScheme, serve_page, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  app.web_settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(app.web_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(app.web_settings, FALSE);
  webkit_settings_set_enable_page_cache(app.web_settings, FALSE);
}

bool create_window_now(App& app, const WindowSpec& spec) {
  if (app.windows.count(spec.label)) return false;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->app = &app;
  w->spec = spec;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_page_bridge(content);

  // Later windows share the first one's web process.
  WebKitWebView* related = nullptr;
  for (auto& [label, other] : app.windows) related = other->view;
  GObject* view_object = related
                             ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                     "user-content-manager", content, "settings",
                                                     app.web_settings, NULL))
                             : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                     app.web_context, "user-content-manager",
                                                     content, "settings", app.web_settings, NULL));
  g_object_unref(content);
  w->view = WEBKIT_WEB_VIEW(view_object);
  g_signal_connect(view_object, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(view_object, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view_object, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_object, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, spec.title.empty() ? app.context.identity.product_name.c_str()
                                                     : spec.title.c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  int width = static_cast<int>(std::lround(spec.width));
  int height = static_cast<int>(std::lround(spec.height));
  if (spec.resizable) {
    gtk_window_set_default_size(w->window, width, height);
  } else {
    // A fixed window takes its content's requested size.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_set_resizable(w->window, FALSE);
  }
  if (spec.centred) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(w->window, spec.always_on_top);
  gtk_window_set_decorated(w->window, spec.decorations);
  gtk_window_set_deletable(w->window, spec.closable);
  if (!spec.focused) gtk_window_set_focus_on_map(w->window, FALSE);
  g_signal_connect(window, "realize", G_CALLBACK(apply_functions), w);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_event), w);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_event), w);

  {
    std::lock_guard lock(app.labels_mutex);
    app.labels.insert(spec.label);
  }
  app.windows[spec.label] = std::move(owned);
  load_page(*w);
  gtk_widget_show(GTK_WIDGET(w->view));
  if (spec.visible) {
    if (spec.focused) gtk_widget_grab_focus(GTK_WIDGET(w->view));
    gtk_widget_show(window);
  }
  return true;
}

WebKitWebView* web_view(App& app, const std::string& label) {
  Window* w = find_window(app, label);
  return w ? w->view : nullptr;
}

bool window_exists(App& app, const std::string& label) {
  if (on_main_thread(app)) return find_window(app, label) != nullptr;
  return window_exists_any_thread(app, label);
}

bool create_window(App& app, const WindowSpec& spec) {
  if (on_main_thread(app)) return create_window_now(app, spec);
  {
    std::lock_guard lock(app.labels_mutex);
    if (!app.labels.insert(spec.label).second) return false;
  }
  post_to_main(app, [&app, spec] {
    {
      std::lock_guard lock(app.labels_mutex);
      app.labels.erase(spec.label);
    }
    create_window_now(app, spec);
  });
  return true;
}

bool show_window(App& app, const std::string& label) {
  return window_request(app, label, [](Window& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

bool hide_window(App& app, const std::string& label) {
  return window_request(app, label, [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

bool window_visible(App& app, const std::string& label) {
  return call_on_main<bool>(app, [&app, &label] {
    Window* w = find_window(app, label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
  });
}

bool unminimise_window(App& app, const std::string& label) {
  return window_request(app, label, [](Window& w) { gtk_window_deiconify(w.window); });
}

bool focus_window(App& app, const std::string& label) {
  return window_request(app, label, [](Window& w) {
    gtk_window_present_with_time(w.window, server_time(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  });
}

}  // namespace shell
