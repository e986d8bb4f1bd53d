// A small program on the GTK backend for the backend test. It runs the shell
// with the test pages and prints one JSON line per observation on stdout.
// The test drives it through the single-instance channel: a later launch
// `harness step <name> [params...]` runs that step in the first process.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>

#include "main/commands.h"
#include "main/state.h"
#include "shell/gtk/backend.h"

using nlohmann::json;
using namespace shell;

namespace {

// Flushes after each line so the driving test sees each observation as it happens, even when
// stdout is a pipe.
void print(const json& line) {
  std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Finishes a page call. On failure it returns "error: " followed by the GError message, or "?"
// when there is none, and frees the error. On success it returns the JS value as a string.
std::string js_result(WebKitWebView* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  if (!value) {
    std::string text = std::string("error: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return text;
  }
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return out;
}

// Runs an async function body in a window's page and prints what it returns.
void run_js(App& app, const std::string& step, const std::string& label, const std::string& body) {
  // With no window of that label, a "no window" line is printed and no script runs.
  WebKitWebView* view = web_view(app, label);
  if (!view) {
    print({{"step", step}, {"window", label}, {"error", "no window"}});
    return;
  }
  // The step and label must outlive this call. The completion callback takes ownership and deletes
  // them through the unique_ptr.
  auto* tag = new std::pair<std::string, std::string>(step, label);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<std::string, std::string>> tag(
            static_cast<std::pair<std::string, std::string>*>(data));
        std::string text = js_result(WEBKIT_WEB_VIEW(source), result);
        // Parses without exceptions. Text that is not JSON, such as an "error: …" string, is
        // printed as a plain JSON string instead of a parsed value.
        json parsed = json::parse(text, nullptr, false);
        print({{"step", tag->first},
               {"window", tag->second},
               {"result", parsed.is_discarded() ? json(text) : parsed}});
      },
      tag);
}

// What each window runs once its page has loaded (set by the steps).
std::map<std::string, std::pair<std::string, std::string>> on_load;

// Only a finished load counts. The script pending for the window runs once and is erased first, so
// a later load of that window runs nothing unless a step queues another.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* watched = static_cast<std::pair<App*, std::string>*>(data);
  const std::string& label = watched->second;
  print({{"loaded", label}, {"uri", webkit_web_view_get_uri(view)}});
  auto it = on_load.find(label);
  if (it == on_load.end()) return;
  auto pending = it->second;
  on_load.erase(it);
  run_js(*watched->first, pending.first, label, pending.second);
}

void watch_loads(App& app, const std::string& label) {
  // Each call connects another handler and heap-allocates its data, which the destroy notify frees
  // when the handler goes. "main" is watched in setup and again by the reload step, so each later
  // load of main prints one "loaded" line per handler. The pending script still runs once, because
  // the first handler erases it.
  auto* watched = new std::pair<App*, std::string>(&app, label);
  g_signal_connect_data(
      web_view(app, label), "load-changed", G_CALLBACK(on_load_changed), watched,
      [](gpointer data, GClosure*) { delete static_cast<std::pair<App*, std::string>*>(data); },
      GConnectFlags(0));
}

// Runs as the body of an async function in the main page. settle turns each answer into {value} or
// {rejected}, so a failing command does not stop the later checks. 'Echo' differs from 'echo' only
// in case, and on_command compares names exactly.
const char* kBridgeChecks = R"JS(
const out = { bridgeAtStart: window.bridgeAtStart === true, appJs: window.appJsRan === true,
              inline: window.inlineRan === true };
const settle = (p) => p.then((value) => ({ value }), (rejected) => ({ rejected }));
out.echo = await settle(HostBridge.invoke('echo', { a: 1, s: 'caf\u00e9 \u2028 "q"' }));
out.noArgs = await settle(HostBridge.invoke('echo'));
out.missing = await settle(HostBridge.invoke('Echo'));
out.fail = await settle(HostBridge.invoke('fail'));
out.slow = await settle(HostBridge.invoke('slow'));
out.throws = await settle(HostBridge.invoke('throws'));
out.ghost = await settle(HostBridge.invoke('ghost'));
out.badJson = await settle(HostBridge.invoke('bad_json'));
const got = new Promise((resolve) => HostBridge.listen('ping', (e) => resolve(e)));
const unlisten = await HostBridge.listen('ping', () => { out.unlistenedFired = true; });
unlisten();
out.emit = await settle(HostBridge.invoke('emit', { name: 'ping', payload: { n: 5, t: '</script>' } }));
out.event = await got;
// Key order as the page sees it, in an answer and in an event.
const keyOrder = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
  ? Object.keys(v).map((k) => [k, keyOrder(v[k])])
  : Array.isArray(v) ? v.map(keyOrder) : null;
const ordered = new Promise((resolve) => HostBridge.listen('ordered', (e) => resolve(e.payload)));
out.answerOrder = keyOrder((await settle(HostBridge.invoke('ordered'))).value);
out.eventOrder = keyOrder(await ordered);
// Events sent at once from another thread arrive whole and in order.
const ticks = [];
const burst = new Promise((resolve) => HostBridge.listen('tick', (e) => {
  ticks.push(e.payload.n);
  if (ticks.length === 5) resolve(ticks);
}));
await HostBridge.invoke('burst');
out.burst = await burst;
return JSON.stringify(out);
)JS";

// After a reload the new document gets events again.
const char* kAfterReload = R"JS(
const got = new Promise((resolve) => HostBridge.listen('ping', (e) => resolve(e.payload)));
await HostBridge.invoke('emit', { name: 'ping', payload: { after: 'reload' } });
return JSON.stringify(await got);
)JS";

// Many events, each sent once the last call was answered: the page's
// process must not keep what it has been handed.
const char* kFlood = R"JS(
const n = 2000;
const text = 'x'.repeat(20000);
let seen = 0;
const all = new Promise((resolve) => HostBridge.listen('flood', (e) => {
  if (e.payload.t === text && ++seen === n) resolve();
}));
for (let i = 0; i < n; i++) await HostBridge.invoke('emit', { name: 'flood', payload: { t: text } });
await all;
return JSON.stringify({ seen });
)JS";

// Reports whether the page has HostBridge at all and what one invoke gives. It runs in both the
// unlisted "other" window and the foreign-origin search page.
const char* kForeignCall = R"JS(
const bridge = typeof HostBridge;
let answer;
try {
  answer = { value: await HostBridge.invoke('echo', { from: location.href }) };
} catch (e) {
  answer = { rejected: e };
}
return JSON.stringify({ bridge, answer, title: document.title });
)JS";

// The policy as the page enforces it: a refused inline script reports the
// whole header text it was refused under.
const char* kPolicyCheck = R"JS(
const seen = new Promise((resolve) => {
  document.addEventListener('securitypolicyviolation', (e) => resolve({
    directive: e.effectiveDirective, policy: e.originalPolicy, disposition: e.disposition }),
    { once: true });
  setTimeout(() => resolve(null), 2000);
});
window.inlineLate = false;
const s = document.createElement('script');
s.textContent = 'window.inlineLate = true;';
document.body.appendChild(s);
const violation = await seen;
return JSON.stringify({ violation, inlineLate: window.inlineLate, title: document.title });
)JS";

// Asks for the folder picker many times over, as repeated clicks would, then
// for the other slow commands while it is open.
const char* kPickerChecks = R"JS(
window.chosen = [];
for (let i = 0; i < 9; i++) {
  HostBridge.invoke('choose_folder').then((s) => window.chosen.push(s.error),
                                          (e) => window.chosen.push('rejected: ' + e));
}
const answer = (p) => Promise.race([
  p.then((value) => ({ value }), (rejected) => ({ rejected })),
  new Promise((resolve) => setTimeout(() => resolve('no answer'), 5000))]);
const latest = await answer(HostBridge.invoke('latest_addon'));
const found = await answer(HostBridge.invoke('find_game'));
return JSON.stringify({ latest, found: found.value ? found.value.error : found });
)JS";

// Prints what is left of a right-click menu once the window has filtered
// it, and shows none.
gboolean print_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                            WebKitHitTestResult*, gpointer) {
  json actions = json::array();
  auto* names = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    GEnumValue* value = g_enum_get_value(names, webkit_context_menu_item_get_stock_action(item));
    actions.push_back(value ? value->value_nick : "?");
  }
  g_type_class_unref(names);
  print({{"context_menu", actions}});
  return TRUE;
}

// Many upload requests while a pass runs (the step "hold_sync" holds its
// lock), then the other slow commands.
const char* kHeldPass = R"JS(
const settle = (p) => p.then((value) => ({ value }), (rejected) => ({ rejected }));
window.synced = Promise.all(Array.from({ length: 20 }, () => settle(HostBridge.invoke('sync_now'))));
const answer = (p) => Promise.race([
  settle(p), new Promise((resolve) => setTimeout(() => resolve('no answer'), 10000))]);
const latest = await answer(HostBridge.invoke('latest_addon'));
const found = await answer(HostBridge.invoke('find_game'));
return JSON.stringify({ latest, found: found.value ? found.value.error : found });
)JS";

// Reads window.synced, which kHeldPass sets, so the held_pass step must run first in the same
// document. Each answer maps to its version, or to the rejection as given.
const char* kSynced = R"JS(
const all = await window.synced;
return JSON.stringify(all.map((r) => r.value ? r.value.version : r));
)JS";

// An upload pass in progress, as the commands see it: its lock is held until
// the step "release_sync".
struct HeldPass {
  // Guards release and is the mutex the condition variable waits with.
  std::mutex mutex;
  std::condition_variable changed;
  // Set only by release_sync_step. It is reset on each hold so one release does not carry over to
  // the next pass.
  bool release = false;
} held_pass;

// The worker takes SharedState's sync_lock before printing, so the "hold_sync" line means the lock
// is held. It keeps the lock until release_sync_step sets the flag.
void hold_sync_step(App& app) {
  auto shared = std::static_pointer_cast<vede::SharedState>(managed(app));
  {
    std::lock_guard lock(held_pass.mutex);
    held_pass.release = false;
  }
  std::thread([shared] {
    std::lock_guard pass(shared->sync_lock);
    print({{"step", "hold_sync"}});
    std::unique_lock lock(held_pass.mutex);
    // The predicate copes with spurious wakeups and with a release that arrives before this wait
    // starts.
    held_pass.changed.wait(lock, [] { return held_pass.release; });
  }).detach();
}

void release_sync_step() {
  {
    std::lock_guard lock(held_pass.mutex);
    // Set under the mutex before the notify so the waiting thread cannot miss it.
    held_pass.release = true;
  }
  held_pass.changed.notify_all();
}

void access_step(App& app) {
  // Our own page in a window the rules do not name.
  WindowSpec other;
  other.label = "other";
  other.page = "no/such/page.html";  // served as index.html
  other.title = "Harness Other";
  create_window(app, other);
  watch_loads(app, "other");
  on_load["other"] = {"access", kForeignCall};
  // A page of another origin in the search window.
  WindowSpec search;
  search.label = "search";
  search.page = "search.html";
  search.title = "Search varnok";
  search.width = 560;
  search.height = 132;
  search.centred = true;
  search.resizable = false;
  search.minimisable = false;
  search.maximisable = false;
  search.always_on_top = true;
  create_window(app, search);
  WebKitWebView* view = web_view(app, "search");
  // The window refuses every page but its own (the drop test tries that in
  // the real program); its filter is set aside here so that the page API's
  // own refusal can be seen.
  guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // Blocks the first decide-policy handler found on the view, which is the window's own page
  // filter, for the rest of this view's life.
  g_signal_handler_block(
      view, g_signal_handler_find(view, G_SIGNAL_MATCH_ID, policy, 0, nullptr, nullptr, nullptr));
  watch_loads(app, "search");
  on_load["search"] = {"access", kForeignCall};
  // The HTML is given a base URI on another origin, so the page is not the app's own. kForeignCall
  // runs when it finishes loading.
  webkit_web_view_load_html(view, "<!doctype html><title>foreign</title><p>elsewhere</p>",
                            "http://127.0.0.1:9/foreign.html");
}

// Waits, from a worker, for every answer the main thread gives; nothing here
// may deadlock.
void tasks_step(App& app) {
  // The body runs on a worker task. The window and shortcut calls below have to round-trip to the
  // main thread while it keeps running.
  spawn_task(app, [&app] {
    json out;
    out["exists_main"] = window_exists(app, "main");
    out["exists_none"] = window_exists(app, "none");
    out["show_none"] = show_window(app, "none");
    out["focus_main"] = focus_window(app, "main");
    auto f9 = parse_shortcut("Control+Alt+Shift+F9");
    out["register_from_task"] = f9 && register_shortcut(app, *f9);
    out["registered_from_task"] = f9 && is_shortcut_registered(app, *f9);
    out["unregister_from_task"] = f9 && unregister_shortcut(app, *f9);
    // Jobs that wait for each other: none may wait for a free thread.
    constexpr int kJobs = 40;
    struct Jobs {
      // Each of the 40 jobs waits at the latch until all 40 have arrived, so they can finish only
      // if every one runs at the same time. With fewer threads they would block until the
      // 30-second wait gives up and -1 is reported.
      std::latch started{kJobs};
      std::atomic<int> ok{0};
      std::atomic<int> ended{0};
      std::promise<void> all_ended;
    };
    auto jobs = std::make_shared<Jobs>();
    for (int i = 0; i < kJobs; ++i) {
      spawn_blocking(
          app, [jobs] { jobs->started.arrive_and_wait(); },
          [jobs](base::Result<void> outcome) {
            if (outcome) ++jobs->ok;
            // Only the 40th completion sets the promise, so set_value happens once.
            if (++jobs->ended == kJobs) jobs->all_ended.set_value();
          });
    }
    const bool ended = jobs->all_ended.get_future().wait_for(std::chrono::seconds(30)) ==
                       std::future_status::ready;
    out["blocking_done"] = ended ? jobs->ok.load() : -1;
    // The outcome a job's completion gets.
    auto outcome = [&app](std::function<void()> job) {
      auto text = std::make_shared<std::promise<std::string>>();
      auto got = text->get_future();
      spawn_blocking(app, std::move(job), [text](base::Result<void> done) {
        text->set_value(done ? "no failure" : done.error());
      });
      return got.get();
    };
    out["thrown"] = outcome([] { throw std::runtime_error("boom"); });
    out["thrown_other"] = outcome([] { throw 42; });
    out["step"] = "tasks";
    print(out);
  });
}

// A second X connection grabs the key with Control, Alt (Mod1) and Shift on the root window. XSync
// makes sure the grab is in place before register_shortcut tries the same combination. The
// connection stays open, so the grab lasts.
void taken_step(App& app, const std::string& key, const std::string& shortcut_text) {
  // Another X client holds the combination first.
  Display* other = XOpenDisplay(nullptr);
  KeyCode code = XKeysymToKeycode(other, XStringToKeysym(key.c_str()));
  XGrabKey(other, code, ControlMask | Mod1Mask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto s = parse_shortcut(shortcut_text);
  print({{"step", "taken"},
         {"registered", register_shortcut(app, *s)},
         {"held", is_shortcut_registered(app, *s)}});
}

void shortcut_step(App& app) {
  auto s = parse_shortcut("Control+Alt+Shift+KeyF");
  // Registering the same combination twice shows what a repeat registration returns.
  bool first = register_shortcut(app, *s);
  bool again = register_shortcut(app, *s);
  print({{"step", "shortcut"},
         {"registered", first},
         {"again", again},
         {"held", is_shortcut_registered(app, *s)}});
}

void unregister_step(App& app) {
  auto s = parse_shortcut("Control+Alt+Shift+KeyF");
  // Unregistering twice shows what removing a combination that is no longer held returns.
  bool first = unregister_shortcut(app, *s);
  bool again = unregister_shortcut(app, *s);
  print({{"step", "unregister"},
         {"unregistered", first},
         {"again", again},
         {"held", is_shortcut_registered(app, *s)}});
}

// Leaves one sleeper of each kind (a plain thread, a task and a blocking job), then exits from
// another thread 50 ms later with the given code.
void quit_step(App& app, int code) {
  // Threads still running at exit must not hold the process.
  std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
  spawn_task(app, [] { std::this_thread::sleep_for(std::chrono::hours(1)); });
  spawn_blocking(
      app, [] { std::this_thread::sleep_for(std::chrono::hours(1)); }, [](base::Result<void>) {});
  std::thread([&app, code] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exit_app(app, code);
  }).detach();
}

// Measures in milliseconds how long open_url blocks its caller under the given verdict, using the
// steady clock.
json timed_open(App& app, const std::string& step, const std::string& url, OpenerVerdict verdict) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = open_url(app, url, verdict);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return {{"step", step}, {"ok", ok}, {"ms", ms}};
}

// p[0] is the step name and the rest are its parameters. p.at throws std::out_of_range when a
// step's parameter was not given.
void run_step(App& app, const std::vector<std::string>& p) {
  const std::string& name = p[0];
  if (name == "bridge") {
    run_js(app, "bridge", "main", kBridgeChecks);
  } else if (name == "reload") {
    // The load watch and the pending script are set before the reload, so kAfterReload runs in the
    // new document.
    watch_loads(app, "main");
    on_load["main"] = {"reload", kAfterReload};
    webkit_web_view_reload(web_view(app, "main"));
  } else if (name == "flood") {
    run_js(app, "flood", "main", kFlood);
  } else if (name == "csp") {
    run_js(app, "csp", "main", kPolicyCheck);
  } else if (name == "access") {
    access_step(app);
  } else if (name == "tasks") {
    tasks_step(app);
  } else if (name == "hold_sync") {
    hold_sync_step(app);
  } else if (name == "held_pass") {
    run_js(app, "held_pass", "main", kHeldPass);
  } else if (name == "release_sync") {
    release_sync_step();
  } else if (name == "synced") {
    run_js(app, "synced", "main", kSynced);
  } else if (name == "shortcut") {
    shortcut_step(app);
  } else if (name == "unregister") {
    unregister_step(app);
  } else if (name == "taken") {
    taken_step(app, "g", "Control+Alt+Shift+KeyG");
  } else if (name == "autostart") {
    json out = {{"step", "autostart"}, {"before", *autostart_is_enabled(app)}};
    out["enable"] = autostart_enable(app);
    out["after_enable"] = *autostart_is_enabled(app);
    out["disable"] = autostart_disable(app);
    out["after_disable"] = *autostart_is_enabled(app);
    out["enable_again"] = autostart_enable(app);
    print(out);
  } else if (name == "open_url") {
    print(timed_open(app, "open_url", p.at(1), OpenerVerdict::Await));
  } else if (name == "open_url_task" || name == "open_url_task_ignore") {
    // Only "open_url_task" waits for the opener's verdict; the _ignore form does not.
    const auto verdict = name == "open_url_task" ? OpenerVerdict::Await : OpenerVerdict::Ignore;
    spawn_task(
        app, [&app, name, url = p.at(1), verdict] { print(timed_open(app, name, url, verdict)); });
  } else if (name == "config_dir") {
    auto dir = config_dir(app);
    print({{"step", "config_dir"}, {"dir", dir ? json(*dir) : json(nullptr)}});
  } else if (name == "notify") {
    auto start = std::chrono::steady_clock::now();
    bool shown = notify(app, "Title", "Body");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    print({{"step", "notify"}, {"shown", shown}, {"ms", ms}});
  } else if (name == "pick") {
    // The callback prints null when no folder was chosen.
    pick_folder(app, "Choose a test folder", [](std::optional<std::string> folder) {
      print({{"step", "pick"}, {"folder", folder ? json(*folder) : json(nullptr)}});
    });
  } else if (name == "pickers") {
    run_js(app, "pickers", "main", kPickerChecks);
  } else if (name == "chosen") {
    run_js(app, "chosen", "main", "return JSON.stringify(window.chosen);");
  } else if (name == "hide") {
    print({{"step", "hide"}, {"ok", hide_window(app, p.at(1))}});
  } else if (name == "quit") {
    quit_step(app, std::stoi(p.at(1)));
  } else {
    print({{"step", name}, {"error", "unknown step"}});
  }
}

// A record whose keys are not in alphabetical order, as the core writes them.
constexpr const char* kOrdered =
    R"({"linked":true,"link_code":null,"account_name":"A","files":)"
    R"([{"account":"B","path":"/p","modified":1,"size":2}],"error":null})";

// True only for commands whose table row runs as a Task. Names not in the table give false.
bool is_slow_command(const std::string& name) {
  for (const auto& row : vede::command_table())
    if (row.name == name) return row.runs_on == vede::RunsOn::Task;
  return false;
}

// Prints every call first. The program's slow commands go to the real dispatcher, and the rest are
// test commands. It returns false for any name it does not handle.
bool on_command(App& app, PageCall& call) {
  print({{"call", call.name}, {"window", call.window}, {"args", call.args}});
  if (is_slow_command(call.name)) {
    // The program's own slow commands, on this backend.
    vede::dispatch_command(app, call);
  } else if (call.name == "echo") {
    // resolve takes JSON text, so the arguments are sent back re-serialised. The same applies to
    // "null" and "\"slow done\"" below.
    call.reply.resolve(call.args.dump());
  } else if (call.name == "fail") {
    call.reply.reject("failed on purpose");
  } else if (call.name == "slow") {
    // The reply is copied into the task so it can be answered after this call has returned.
    spawn_task(app, [&app, reply = call.reply] {
      spawn_blocking(
          app, [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
          [reply](base::Result<void>) { reply.resolve("\"slow done\""); });
    });
  } else if (call.name == "throws") {
    spawn_task(app, [&app, reply = call.reply] {
      spawn_blocking(
          app, [] { throw std::runtime_error("job broke"); },
          [reply](base::Result<void> done) { reply.reject(done ? "no error" : done.error()); });
    });
  } else if (call.name == "ghost") {
    // Handled, but never answered.
  } else if (call.name == "bad_json") {
    // Resolves with text that is not valid JSON, to see how the page takes a malformed answer.
    call.reply.resolve("{not json");
  } else if (call.name == "ordered") {
    call.reply.resolve(kOrdered);
    emit_event(app, "ordered", kOrdered);
  } else if (call.name == "burst") {
    spawn_task(app, [&app, reply = call.reply] {
      // Five events are sent from the worker thread, one after another, before the reply.
      for (int n = 1; n <= 5; ++n) emit_event(app, "tick", "{\"n\":" + std::to_string(n) + "}");
      reply.resolve("null");
    });
  } else if (call.name == "emit") {
    // args["name"] must be a string, or get throws. The payload is forwarded as JSON text.
    emit_event(app, call.args["name"].get<std::string>(), call.args["payload"].dump());
    call.reply.resolve("null");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Builder b;
  add_single_instance(b,
                      [](App& app, const std::vector<std::string>& args, const std::string& cwd) {
                        // args[0] is the program, args[1] is "step" and args[2] is the step name.
                        // Checking for at least three ensures the name is there.
                        if (args.size() >= 3 && args[1] == "step") {
                          run_step(app, std::vector<std::string>(args.begin() + 2, args.end()));
                          return;
                        }
                        // Any other later launch prints its arguments and working folder, then
                        // brings the main window back.
                        print({{"second", args}, {"cwd", cwd}});
                        show_window(app, "main");
                        unminimise_window(app, "main");
                        focus_window(app, "main");
                      });
  add_autostart(b, {"--hidden"});
  add_notifications(b);
  add_dialogs(b);
  add_global_shortcut(b, [](App&, const Shortcut& s, ShortcutState state) {
    print({{"shortcut", s.key}, {"pressed", state == ShortcutState::Pressed}});
  });
  b.on_window_event = [](App& app, const std::string& label, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested) return;
    print({{"close", label}});
    // Closing is refused and the window is only hidden, so a close request leaves the process
    // running.
    event.prevent_close = true;
    hide_window(app, label);
  };
  b.on_command = on_command;
  b.setup = [](App& app) -> base::Result<void> {
    // The shared state is registered here because hold_sync_step fetches it with managed() and
    // casts it to SharedState.
    manage(app, std::make_shared<vede::SharedState>());
    watch_loads(app, "main");
    g_signal_connect(web_view(app, "main"), "context-menu", G_CALLBACK(print_context_menu),
                     nullptr);
    TraySpec tray;
    tray.menu = {{false, "open", "Open harness"}, {true, "", ""}, {false, "quit", "Quit"}};
    tray.tooltip = "harness";
    tray.on_menu = [](App&, const std::string& id) { print({{"menu", id}}); };
    tray.icon = app.context.window_icon;
    // If building the tray menu or tray icon fails, setup stops and returns that error.
    if (auto built = build_tray_menu(app, tray.menu); !built) return built;
    if (auto built = build_tray_icon(app, tray); !built) return built;
    // The ready line, with the process id, comes last, after the tray is built.
    print({{"ready", true}, {"pid", getpid()}});
    return {};
  };
  RunResult result = run(std::move(b), build_app_context(), argc, argv);
  if (result.error) print({{"error", *result.error}});
  std::fflush(nullptr);
  // Flushes first because _Exit does not flush stdio. It also skips destructors of globals such as
  // on_load and held_pass, which detached threads may still be using.
  std::_Exit(result.exit_code);
}
