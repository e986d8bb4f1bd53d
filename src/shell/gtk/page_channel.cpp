// The page channel: the stored pages under the program's own scheme, the page
// API (HostBridge), the page calls and the events pushed to the pages.
#include "shell/gtk/page_channel.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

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
void end_events(PageChannel& channel) {
  if (GInputStream* stream = std::exchange(channel.events_body, nullptr)) {
    event_stream_end(stream);
    g_object_unref(stream);
  }
}

// Sends the waiting events down the page's open events answer, if it has one.
void send_events(PageChannel& channel) {
  if (channel.events_body && !event_stream_open(channel.events_body)) end_events(channel);
  if (!channel.events_body || channel.events.empty()) return;
  // One message: a data line and an empty line. Line breaks can only be white
  // space between the JSON's tokens, so they become spaces.
  std::string message = "data: [";
  for (const auto& event : channel.events) {
    if (message.size() > 7) message += ',';
    message += event;
  }
  std::replace(message.begin(), message.end(), '\r', ' ');
  std::replace(message.begin(), message.end(), '\n', ' ');
  message += "]\n\n";
  channel.events.clear();
  event_stream_push(channel.events_body, std::move(message));
}

// Queues an event for the page; the oldest goes when the queue is full.
void queue_event(Window& w, const std::string& event) {
  if (w.channel.events.size() == kMaxQueuedEvents) w.channel.events.pop_front();
  w.channel.events.push_back(event);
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
  end_events(window->channel);
  window->channel.listening = true;
  window->channel.events_body = event_stream_new(kMaxQueuedEvents);
  // A comment first, so that the answer starts now and not at the first event.
  event_stream_push(window->channel.events_body, ":\n\n");
  // A page that starts listening hears the newest of each standing event.
  for (const auto& [name, event] : app.standing_events) queue_event(*window, event);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(window->channel.events_body, -1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/event-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  send_events(window->channel);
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

}  // namespace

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

void add_page_bridge(WebKitUserContentManager* content) {
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A new document: what waited for the old one is dropped.
void forget_page(PageChannel& channel) {
  channel.listening = false;
  channel.events.clear();
  end_events(channel);
}

std::string page_uri(const std::string& page) {
  return std::string(kOrigin) + "/" + page;
}

namespace {

// The event as it goes down the channel, or none when it cannot go.
std::optional<std::string> event_text(const std::string& name, const std::string& payload_json) {
  if (!nlohmann::json::accept(payload_json) || !g_utf8_validate(name.data(), name.size(), nullptr))
    return std::nullopt;
  // The payload goes as the core wrote it: it was checked to be JSON above.
  std::string event = "[";
  base::append_json_string(event, name);
  event += ',';
  event += payload_json;
  event += ']';
  return event;
}

void send_to_pages(App& app, const std::string& event) {
  for (auto& [label, w] : app.windows) {
    // Events go where page calls are taken: our own pages in our windows.
    if (!may_call(*w) || !w->channel.listening) continue;
    queue_event(*w, event);
    send_events(w->channel);
  }
}

}  // namespace

void emit_event(App& app, const std::string& name, const std::string& payload_json) {
  auto event = event_text(name, payload_json);
  if (!event) return;
  post_to_main(app, [&app, event = std::move(*event)] { send_to_pages(app, event); });
}

void emit_standing_event(App& app, const std::string& name, const std::string& payload_json) {
  auto event = event_text(name, payload_json);
  if (!event) return;
  post_to_main(app, [&app, name, event = std::move(*event)] {
    app.standing_events[name] = event;
    send_to_pages(app, event);
  });
}

PageChannel::~PageChannel() {
  end_events(*this);
}

}  // namespace shell
