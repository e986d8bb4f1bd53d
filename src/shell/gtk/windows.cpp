// Windows with web views, the stored pages under the program's own scheme,
// the page API (HostBridge) and the events pushed to the pages.
#include <brotli/decode.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "shell/gtk/backend.h"
#include "shell/gtk/event_stream.h"

namespace shell {

namespace {

// The pages reach the program at two paths of its own origin: a page call is
// a POST, and the events come as server-sent events on one answer that stays
// open. Both are answered in the program's process without a script context
// there, which would page in some 3 MiB of JavaScriptCore for one event every
// 10 seconds; an event costs WebKit one chunk of data, not a request.
constexpr const char* kCallPath = "/.call";
constexpr const char* kEventsPath = "/.events";

// A page that stops reading keeps at most this many events waiting.
constexpr std::size_t kMaxQueuedEvents = 64;

// Defines HostBridge in the page before its own scripts run; bridge_script
// fills in the names between @. fetch, EventSource and the JSON reader are
// captured here, so a page script cannot swap them afterwards.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.HostBridge) return;
  const send = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const Source = typeof window.EventSource === 'function' ? window.EventSource : null;
  const parse = JSON.parse;
  // Only the program's own pages talk to it; nothing goes anywhere else.
  const origin = '@ORIGIN@';
  const ours = send !== null && location.href.startsWith(origin + '/');
  const callUrl = origin + '@CALL@';
  const eventsUrl = origin + '@EVENTS@';
  const listeners = new Map();
  let nextId = 1;
  let source = null;
  // Calls made after the first listen wait until the events answer has
  // started (or failed), so an event a call causes is never sent before the
  // page listens.
  let ready = Promise.resolve();
  const invoke = (cmd, args) => {
    if (!ours) return Promise.reject('@REFUSED@');
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return ready.then(() => send(callUrl, { method: 'POST', body: message, cache: 'no-store' }))
      .then((response) => response.text(),
        (e) => Promise.reject(e && e.message !== undefined ? e.message : String(e)))
      .then((answer) => {
        const r = parse(answer);
        return r.ok ? r.value : Promise.reject(r.error);
      });
  };
  // Each message is a JSON array of [event, payload] pairs, parsed here: a
  // payload keeps the key order the core wrote and can only ever become data.
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const group = listeners.get(event);
      if (!group) continue;
      for (const callback of [...group.values()]) {
        try {
          callback({ event, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    }
  };
  // The source connects again by itself after a lost answer; a refused one
  // (not 200) closes it for good.
  const connect = () => {
    source = new Source(eventsUrl);
    ready = new Promise((resolve) => {
      source.onopen = resolve;
      source.onerror = resolve;
    });
    source.onmessage = (e) => deliver(parse(e.data));
  };
  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    const id = nextId++;
    listeners.get(name).set(id, callback);
    if (source === null && ours && Source !== null) connect();
    return Promise.resolve(() => { listeners.get(name).delete(id); });
  };
  Object.defineProperty(window, 'HostBridge', {
    value: Object.freeze({ invoke, listen }), enumerable: true });
})();)JS";

constexpr const char* kRefused = "This page may not call the program.";

std::string bridge_script() {
  std::string script = kBridgeScript;
  auto fill = [&script](const std::string& name, const std::string& value) {
    std::size_t at = script.find(name);
    if (at != std::string::npos) script.replace(at, name.size(), value);
  };
  fill("@ORIGIN@", kOrigin);
  fill("@CALL@", kCallPath);
  fill("@EVENTS@", kEventsPath);
  fill("@REFUSED@", kRefused);
  return script;
}

std::string envelope_ok(const std::string& json_value) {
  return "{\"ok\":true,\"value\":" + json_value + "}";
}

std::string envelope_error(const std::string& text) {
  nlohmann::json j = {{"ok", false}, {"error", text}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Finishes a request with this body; the response takes the headers, if any.
void respond(WebKitURISchemeRequest* request, GBytes* body, int status, const char* type,
             SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Answers one of the pages' requests at once (main thread). A request the
// page has given up on (it was reloaded) takes the answer and drops it.
void finish_json(WebKitURISchemeRequest* request, int status, const std::string& text) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  respond(request, body, status, "application/json", nullptr);
  g_bytes_unref(body);
}

// Ends the page's events answer, if it has one open.
void end_events(Window& w) {
  if (GInputStream* stream = std::exchange(w.events_body, nullptr)) {
    event_stream_end(stream);
    g_object_unref(stream);
  }
}

// Sends the waiting events down the page's open events answer, if it has one.
void send_events(Window& w) {
  if (w.events_body && !event_stream_open(w.events_body)) end_events(w);
  if (!w.events_body || w.events.empty()) return;
  // One message: a data line and an empty line. Line breaks can only be white
  // space between the JSON's tokens, so they become spaces.
  std::string message = "data: [";
  for (const auto& event : w.events) {
    if (message.size() > 7) message += ',';
    message += event;
  }
  std::replace(message.begin(), message.end(), '\r', ' ');
  std::replace(message.begin(), message.end(), '\n', ' ');
  message += "]\n\n";
  w.events.clear();
  event_stream_push(w.events_body, std::move(message));
}

// A new document: what waited for the old one is dropped.
void forget_page(Window& w) {
  w.listening = false;
  w.events.clear();
  end_events(w);
}

// The one answer of a page call. It lives until every copy of the Reply is
// gone; an answer never given rejects the page's promise then.
struct PendingReply {
  App* app = nullptr;
  WebKitURISchemeRequest* request = nullptr;
  std::atomic<bool> answered{false};

  void answer(std::string envelope) {
    if (answered.exchange(true)) return;
    auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    post_to_main(*app, [r, envelope = std::move(envelope)] {
      finish_json(r, 200, envelope);
      g_object_unref(r);
    });
  }

  ~PendingReply() {
    if (!answered.load()) answer(envelope_error("The command gave no answer."));
    WebKitURISchemeRequest* r = request;
    post_to_main(*app, [r] { g_object_unref(r); });
  }
};

Reply make_reply(const std::shared_ptr<PendingReply>& pending) {
  Reply reply;
  reply.resolve = [pending](const std::string& json) {
    // Only a valid JSON text may become the page's value. It goes on as
    // written: writing it again would sort its keys.
    if (!nlohmann::json::accept(json)) {
      pending->answer(envelope_error("The command gave an answer that is not JSON."));
      return;
    }
    pending->answer(envelope_ok(json));
  };
  reply.reject = [pending](const std::string& text) { pending->answer(envelope_error(text)); };
  return reply;
}

// Page calls are taken only from the program's own pages in these windows.
bool may_call(const Window& w) {
  if (w.spec.label != "main" && w.spec.label != "search") return false;
  const char* uri = webkit_web_view_get_uri(w.view);
  std::string prefix = std::string(kOrigin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

Window* window_of_view(App& app, WebKitWebView* view) {
  for (auto& [label, w] : app.windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string text;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return text;
  char chunk[16384];
  gssize n;
  while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0)
    text.append(chunk, static_cast<std::size_t>(n));
  g_object_unref(body);
  return text;
}

void take_page_call(App& app, WebKitURISchemeRequest* request, const std::string& path) {
  auto pending = std::make_shared<PendingReply>();
  pending->app = &app;
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));

  Window* window = window_of_view(app, webkit_uri_scheme_request_get_web_view(request));
  if (!window || !may_call(*window) || path != kCallPath) {
    pending->answer(envelope_error(kRefused));
    return;
  }
  PageCall call;
  call.window = window->spec.label;
  auto parsed = nlohmann::json::parse(read_body(request), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
      !parsed.contains("args")) {
    pending->answer(envelope_error("The page call is malformed."));
    return;
  }
  call.name = parsed["cmd"].get<std::string>();
  call.args = std::move(parsed["args"]);
  call.reply = make_reply(pending);
  bool handled = app.builder.on_command && app.builder.on_command(app, call);
  if (!handled) pending->answer(envelope_error(command_not_found_text(call.name)));
}

// The newest events request of a page is the one that gets events; an older
// one's answer ends.
void take_events_request(App& app, WebKitURISchemeRequest* request) {
  Window* window = window_of_view(app, webkit_uri_scheme_request_get_web_view(request));
  if (!window || !may_call(*window)) {
    finish_json(request, 403, "[]");
    return;
  }
  end_events(*window);
  window->listening = true;
  window->events_body = event_stream_new(kMaxQueuedEvents);
  // A comment first, so that the answer starts now and not at the first event.
  event_stream_push(window->events_body, ":\n\n");
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(window->events_body, -1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/event-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  send_events(*window);
}

std::string content_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

const PageFile* find_page(const AppContext& ctx, const std::string& path) {
  for (const auto& page : ctx.pages) {
    if (path == page.path) return &page;
  }
  return nullptr;
}

// Serves a stored page, decompressed on every request; a POST is a page call.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* found = webkit_uri_scheme_request_get_path(request);
  std::string path = found ? found : "";
  if (method && std::strcmp(method, "POST") == 0) {
    take_page_call(app, request, path);
    return;
  }
  if (path == kEventsPath) {
    take_events_request(app, request);
    return;
  }
  const PageFile* page = find_page(app.context, path);
  if (!page) page = find_page(app.context, "/index.html");
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no stored page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = static_cast<uint8_t*>(g_malloc(page->size ? page->size : 1));
  std::size_t size = page->size;
  if (BrotliDecoderDecompress(page->brotli_size, page->brotli, &size, bytes) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != page->size) {
    g_free(bytes);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "damaged stored page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string type = content_type(page->path);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", (type + "; charset=utf-8").c_str());
  if (type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                app.context.csp_header().c_str());
  }
  GBytes* body = g_bytes_new_take(bytes, size);
  respond(request, body, 200, type.c_str(), headers);
  g_bytes_unref(body);
}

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
    forget_page(*it->second);
    app.retired_windows.push_back(std::move(it->second));
    app.windows.erase(it);
    std::lock_guard lock(app.labels_mutex);
    app.labels.erase(label);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) forget_page(*static_cast<Window*>(data));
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

std::string page_uri(const std::string& page) {
  return std::string(kOrigin) + "/" + page;
}

void setup_web_context(App& app) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  app.web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, NULL));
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
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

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

  {
    std::lock_guard lock(app.labels_mutex);
    app.labels.insert(spec.label);
  }
  app.windows[spec.label] = std::move(owned);
  webkit_web_view_load_uri(w->view, page_uri(spec.page).c_str());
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

bool unminimise_window(App& app, const std::string& label) {
  return window_request(app, label, [](Window& w) { gtk_window_deiconify(w.window); });
}

bool focus_window(App& app, const std::string& label) {
  return window_request(app, label, [](Window& w) {
    gtk_window_present_with_time(w.window, server_time(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  });
}

void emit_event(App& app, const std::string& name, const std::string& payload_json) {
  if (!nlohmann::json::accept(payload_json) || !g_utf8_validate(name.data(), name.size(), nullptr))
    return;
  // The payload goes as the core wrote it: it was checked to be JSON above.
  std::string event = "[";
  base::append_json_string(event, name);
  event += ',';
  event += payload_json;
  event += ']';
  post_to_main(app, [&app, event = std::move(event)] {
    for (auto& [label, w] : app.windows) {
      // Events go where page calls are taken: our own pages in our windows.
      if (!may_call(*w) || !w->listening) continue;
      if (w->events.size() == kMaxQueuedEvents) w->events.pop_front();
      w->events.push_back(event);
      send_events(*w);
    }
  });
}

Window::~Window() {
  end_events(*this);
}

}  // namespace shell
