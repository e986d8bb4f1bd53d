// FAKE backend of shell.h: see fake_shell.h.
#include "support/fake_shell.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "shell/run_steps.h"

namespace shell {

// One shell instance as the tests see it: every field but args is guarded by mu, and the driver
// and record functions below read and write it through that lock.
struct App {
  std::mutex mu;
  std::condition_variable cv;  // task ends
  fake_shell::Options options;
  std::vector<std::string> args;  // fixed at creation: process_args hands out a reference
  std::thread::id main_thread = std::this_thread::get_id();
  Builder builder;
  // Held for the app's life and handed back by managed(); nothing here looks inside it.
  std::shared_ptr<void> managed;

  // By label; a window is removed only by a request_close that is not prevented.
  std::map<std::string, fake_shell::WindowState> windows;
  // Each entry is the verb, ":" and the label; a request on an absent window is still recorded.
  std::vector<std::string> window_calls;
  std::vector<fake_shell::Emitted> events;
  std::vector<fake_shell::Notification> notifications;
  std::vector<std::string> urls;
  std::vector<std::string> urls_awaited;
  std::vector<std::string> shortcut_calls;
  std::vector<Shortcut> registered;
  std::vector<Shortcut> held_elsewhere;
  std::vector<std::string> autostart_calls;
  bool autostart_on = false;
  // Set by exit_app; the fake run loop returns it, or 0 when unset.
  std::optional<int> exit_code;
  std::optional<std::vector<MenuEntry>> tray_menu;
  std::optional<TraySpec> tray_icon;
  std::vector<std::optional<std::string>> picker_answers;  // given before a picker opened
  std::vector<std::string> picker_titles;
  std::vector<FolderFn> picker_waiting;  // non-empty while a picker is open
  // Each limit is only recorded for tray_waits(); a wait ends when set_tray makes the tray appear
  // or end_tray_waits ends it with false.
  std::vector<std::pair<std::chrono::milliseconds, TrayFn>> tray_waits;
  // Called on every change of tray presence made through set_tray.
  std::vector<TrayFn> tray_followers;
  std::vector<std::function<void()>> posted;  // for the main loop's next turn
  // The last payload for each name, kept when clear_records empties the events record.
  std::map<std::string, std::string> standing_events;
  // Misuse seen by the fake, such as a page call answered twice or a task that threw;
  // clear_records leaves these.
  std::vector<std::string> faults;
  // Counts spawn_task threads still running; wait_idle waits for it to reach zero.
  int running_tasks = 0;
  std::map<std::pair<std::string, std::string>, std::string> key_items;  // by service, account
};

}  // namespace shell

namespace fake_shell {

using shell::App;
using Lock = std::unique_lock<std::mutex>;

// Shared by a call's resolve and reject callbacks and the test waiting on it, so it lives as long
// as whichever side still holds it.
struct PendingCall {
  std::mutex mu;
  std::condition_variable cv;
  Answer answer;
  App* app = nullptr;
  std::string name;
};

namespace {

// Apps are never destroyed: detached threads may hold them. Keeping them
// reachable from here also keeps leak checkers quiet.
std::mutex registry_mu;
std::vector<App*>* registry = new std::vector<App*>;
// Options the next shell::run starts from; run reads but does not clear it, so it applies to every
// later run.
std::optional<Options> next_run_options;
// The app made by the latest run, for tests that start through run and then drive the app.
App* last_run = nullptr;

void add_fault(App& app, std::string text) {
  Lock lock(app.mu);
  app.faults.push_back(std::move(text));
}

// Linear search using Shortcut's ==.
bool contains(const std::vector<shell::Shortcut>& list, const shell::Shortcut& s) {
  for (const auto& item : list)
    if (item == s) return true;
  return false;
}

// Records a request on a window and applies `change` when the window exists.
template <typename Change>
bool window_request(App& app, const std::string& verb, const std::string& label, Change change) {
  // The call is recorded before the lookup, so requests on absent windows show in the record too.
  Lock lock(app.mu);
  app.window_calls.push_back(verb + ":" + label);
  auto it = app.windows.find(label);
  if (it == app.windows.end()) return false;
  change(it->second);
  return true;
}

// The first reply fixes kind and text; every later one only bumps the count and becomes a fault,
// so a test sees the first answer unchanged.
void deliver(const CallHandle& pending, Answer::Kind kind, const std::string& text) {
  bool twice = false;
  {
    std::lock_guard<std::mutex> lock(pending->mu);
    if (pending->answer.replies++ == 0) {
      pending->answer.kind = kind;
      pending->answer.text = text;
    } else {
      twice = true;
    }
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  pending->cv.notify_all();
  // Recorded only after the call's own lock is released, so the call lock and the app lock are
  // never held at once here.
  if (twice) add_fault(*pending->app, "page call " + pending->name + " answered twice");
}

// Copies a whole App field under the lock, so the caller gets a consistent view while task threads
// keep changing the live one.
template <typename T>
T snapshot(App& app, T App::*member) {
  Lock lock(app.mu);
  return app.*member;
}

}  // namespace

// Apps go into the registry and are never deleted, so references handed out stay valid for
// detached threads.
shell::App& new_app(Options options) {
  auto* app = new App;
  app->options = std::move(options);
  app->args = app->options.args;
  app->autostart_on = app->options.autostart_enabled;
  if (app->options.stored_key) {
    // A default KeyItem gives the service and account the stored key is filed under, the same pair
    // stored_key() looks up.
    const shell::KeyItem item;
    app->key_items[{item.service, item.account}] = *app->options.stored_key;
  }
  std::lock_guard<std::mutex> lock(registry_mu);
  registry->push_back(app);
  return *app;
}

// Drivers later copy the builder out under the lock and call its handlers after releasing it.
void install(App& app, shell::Builder builder) {
  Lock lock(app.mu);
  app.builder = std::move(builder);
}

void set_run_options(Options options) {
  std::lock_guard<std::mutex> lock(registry_mu);
  next_run_options = std::move(options);
}

App* last_run_app() {
  std::lock_guard<std::mutex> lock(registry_mu);
  return last_run;
}

// ---- Records -----------------------------------------------------------------

std::vector<std::string> window_calls(App& app) {
  return snapshot(app, &App::window_calls);
}

// Returns a copy, so the state stays as it was when asked.
std::optional<WindowState> window(App& app, const std::string& label) {
  Lock lock(app.mu);
  auto it = app.windows.find(label);
  if (it == app.windows.end()) return std::nullopt;
  return it->second;
}

std::vector<Emitted> events(App& app) {
  return snapshot(app, &App::events);
}

// Filters one snapshot, so events emitted meanwhile cannot split the result.
std::vector<Emitted> events_named(App& app, const std::string& name) {
  std::vector<Emitted> out;
  for (auto& e : events(app))
    if (e.name == name) out.push_back(std::move(e));
  return out;
}

std::vector<Notification> notifications(App& app) {
  return snapshot(app, &App::notifications);
}
std::vector<std::string> opened_urls(App& app) {
  return snapshot(app, &App::urls);
}
std::vector<std::string> urls_awaited(App& app) {
  return snapshot(app, &App::urls_awaited);
}
std::vector<std::string> shortcut_calls(App& app) {
  return snapshot(app, &App::shortcut_calls);
}
std::vector<shell::Shortcut> registered_shortcuts(App& app) {
  return snapshot(app, &App::registered);
}
std::vector<std::string> autostart_calls(App& app) {
  return snapshot(app, &App::autostart_calls);
}
bool autostart_on(App& app) {
  return snapshot(app, &App::autostart_on);
}
std::optional<int> exit_code(App& app) {
  return snapshot(app, &App::exit_code);
}
std::optional<std::vector<shell::MenuEntry>> tray_menu(App& app) {
  return snapshot(app, &App::tray_menu);
}
std::optional<shell::TraySpec> tray_icon(App& app) {
  return snapshot(app, &App::tray_icon);
}
std::vector<std::string> picker_titles(App& app) {
  return snapshot(app, &App::picker_titles);
}
std::optional<std::string> standing_event(App& app, const std::string& name) {
  Lock lock(app.mu);
  auto it = app.standing_events.find(name);
  if (it == app.standing_events.end()) return std::nullopt;
  return it->second;
}

// Only the limits; the callbacks stay queued.
std::vector<std::chrono::milliseconds> tray_waits(App& app) {
  Lock lock(app.mu);
  std::vector<std::chrono::milliseconds> limits;
  for (const auto& wait : app.tray_waits) limits.push_back(wait.first);
  return limits;
}
std::optional<std::string> stored_key(App& app) {
  const shell::KeyItem item;
  Lock lock(app.mu);
  auto it = app.key_items.find({item.service, item.account});
  if (it == app.key_items.end()) return std::nullopt;
  return it->second;
}
// Drivers call handlers from this copy with the lock released, since a handler may call back into
// shell functions that take the same non-recursive mutex.
shell::Builder builder(App& app) {
  return snapshot(app, &App::builder);
}
std::vector<std::string> faults(App& app) {
  return snapshot(app, &App::faults);
}

// Clears the call and event records only; windows, standing events, faults, registered shortcuts,
// tray, key items and the autostart state are kept.
void clear_records(App& app) {
  Lock lock(app.mu);
  app.window_calls.clear();
  app.events.clear();
  app.notifications.clear();
  app.urls.clear();
  app.urls_awaited.clear();
  app.shortcut_calls.clear();
  app.autostart_calls.clear();
  app.picker_titles.clear();
  app.exit_code.reset();
}

// Modifiers in a fixed order, then the key: Control and Shift with key "K" give "Control+Shift+K".
std::string shortcut_text(const shell::Shortcut& s) {
  std::string text;
  if (s.control) text += "Control+";
  if (s.alt) text += "Alt+";
  if (s.shift) text += "Shift+";
  if (s.super) text += "Super+";
  return text + s.key;
}

// ---- Drivers -------------------------------------------------------------------

nlohmann::json Answer::json() const {
  // Text that is not JSON makes nlohmann::json::parse throw, as it does by default.
  return nlohmann::json::parse(text);
}

// Builds the page call with resolve and reject bound to a fresh PendingCall and hands it to the
// app's command handler on this thread; the handler may answer at once or keep the reply and
// answer later.
CallHandle start_call(App& app, const std::string& name, nlohmann::json args,
                      const std::string& window) {
  auto pending = std::make_shared<PendingCall>();
  pending->app = &app;
  pending->name = name;
  shell::PageCall page_call;
  page_call.window = window;
  page_call.name = name;
  page_call.args = std::move(args);
  page_call.reply.resolve = [pending](const std::string& json) {
    deliver(pending, Answer::Kind::Resolved, json);
  };
  page_call.reply.reject = [pending](const std::string& text) {
    deliver(pending, Answer::Kind::Rejected, text);
  };
  shell::CommandFn dispatcher = builder(app).on_command;
  // With no command handler, or one that returns false, the call is rejected with the not-found
  // text straight away.
  if (!dispatcher || !dispatcher(app, page_call))
    page_call.reply.reject(shell::command_not_found_text(name));
  return pending;
}

// On timeout the answer comes back with replies still 0, so callers must check it rather than
// assume an answer.
Answer wait(const CallHandle& pending, std::chrono::milliseconds timeout) {
  Lock lock(pending->mu);
  // The predicate also covers a reply that came before the wait began.
  pending->cv.wait_for(lock, timeout, [&] { return pending->answer.replies > 0; });
  return pending->answer;
}

// Reads the answer as it stands, without waiting.
Answer peek(const CallHandle& pending) {
  Lock lock(pending->mu);
  return pending->answer;
}

Answer call(App& app, const std::string& name, nlohmann::json args, const std::string& window,
            std::chrono::milliseconds timeout) {
  return wait(start_call(app, name, std::move(args), window), timeout);
}

// The handler may set prevent_close; only when it does not is the window removed. Returns whether
// the close was prevented.
bool request_close(App& app, const std::string& label) {
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::CloseRequested;
  auto handler = builder(app).on_window_event;
  if (handler) handler(app, label, event);
  if (!event.prevent_close) {
    Lock lock(app.mu);
    app.windows.erase(label);
  }
  return event.prevent_close;
}

// Unlike window_request, nothing is added to window_calls, and an unknown label is ignored.
void minimise(App& app, const std::string& label) {
  Lock lock(app.mu);
  auto it = app.windows.find(label);
  if (it != app.windows.end()) {
    it->second.minimised = true;
    it->second.focused = false;
  }
}

// False when no tray icon or no menu handler is installed; the handler runs from a copy of the
// spec with no lock held.
bool click_tray_item(App& app, const std::string& id) {
  auto icon = tray_icon(app);
  if (!icon || !icon->on_menu) return false;
  icon->on_menu(app, id);
  return true;
}

bool tray_icon_event(App& app, const shell::TrayIconEvent& event) {
  auto icon = tray_icon(app);
  if (!icon || !icon->on_icon) return false;
  icon->on_icon(app, event);
  return true;
}

// Only registered shortcuts reach the handler; it is taken under the lock and called after
// releasing it.
bool press_shortcut(App& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
  shell::ShortcutFn handler;
  {
    Lock lock(app.mu);
    if (!contains(app.registered, shortcut)) return false;
    handler = app.builder.on_shortcut;
  }
  if (!handler) return false;
  handler(app, shortcut, state);
  return true;
}

// Hands another launch's arguments and directory to the app, when it installed a handler.
bool second_launch(App& app, const std::vector<std::string>& args, const std::string& cwd) {
  auto handler = builder(app).on_second_instance;
  if (!handler) return false;
  handler(app, args, cwd);
  return true;
}

// With no picker open, the answer is queued for the next pick_folder; otherwise every request that
// joined the open picker gets this one answer.
void answer_folder_picker(App& app, std::optional<std::string> folder) {
  std::vector<shell::FolderFn> waiting;
  {
    Lock lock(app.mu);
    if (app.picker_waiting.empty()) {
      app.picker_answers.push_back(std::move(folder));
      return;
    }
    // Taking the waiters out under the lock empties picker_waiting before they run, so a callback
    // can open a new picker.
    waiting.swap(app.picker_waiting);
  }
  for (auto& done : waiting) done(folder);
}

bool folder_picker_open(App& app) {
  Lock lock(app.mu);
  return !app.picker_waiting.empty();
}

// Erasing first leaves at most one copy whatever the order of calls.
void hold_elsewhere(App& app, const shell::Shortcut& shortcut, bool held) {
  Lock lock(app.mu);
  std::erase(app.held_elsewhere, shortcut);
  if (held) app.held_elsewhere.push_back(shortcut);
}

// Keeps draining until a turn posts nothing, so functions posted by posted functions also run in
// this call.
void run_posted(App& app) {
  for (;;) {
    decltype(App::posted) posted;
    {
      Lock lock(app.mu);
      posted.swap(app.posted);
    }
    if (posted.empty()) return;
    // Run with the lock released, since posted functions call shell functions that take it.
    for (auto& fn : posted) fn();
  }
}

namespace {
// Swaps the queue out first, so a callback that waits again is queued for a later end instead of
// being ended now.
void end_waits(App& app, bool present) {
  decltype(App::tray_waits) waits;
  {
    Lock lock(app.mu);
    waits.swap(app.tray_waits);
  }
  for (auto& wait : waits) wait.second(app, present);
}
}  // namespace

void set_tray(App& app, bool present) {
  // Runs what is already posted before the change, so a wait posted while the tray was present is
  // settled under the old state.
  run_posted(app);
  decltype(App::tray_followers) followers;
  {
    Lock lock(app.mu);
    // No change means no followers run and no waits end.
    if (app.options.no_tray == !present) return;
    app.options.no_tray = !present;
    // Followers are copied so they run without the lock and may add followers.
    followers = app.tray_followers;
  }
  for (auto& follower : followers) follower(app, present);
  // Only appearing ends waits; a tray going away leaves them queued.
  if (present) end_waits(app, true);
  // Runs anything the followers or ended waits posted.
  run_posted(app);
}

// Ends every queued wait as if its limit ran out, reporting no tray.
void end_tray_waits(App& app) {
  run_posted(app);
  end_waits(app, false);
  run_posted(app);
}

void set_options(App& app, const Options& options) {
  Lock lock(app.mu);
  app.options = options;
}

void set_key_store_failures(App& app, const KeyStoreFailures& failures) {
  Lock lock(app.mu);
  app.options.key_store_failures = failures;
}

// True when every spawned task has finished within the timeout; jobs from spawn_blocking are not
// counted.
bool wait_idle(App& app, std::chrono::milliseconds timeout) {
  Lock lock(app.mu);
  return app.cv.wait_for(lock, timeout, [&] { return app.running_tasks == 0; });
}

std::string job_failure_text(const std::string& what) {
  return "blocking job failed: " + what;
}

}  // namespace fake_shell

// ---- shell.h ---------------------------------------------------------------------

namespace shell {

using fake_shell::Lock;

bool window_exists(App& app, const std::string& label) {
  Lock lock(app.mu);
  return app.windows.count(label) > 0;
}

// The attempt is recorded even when it fails; a label already in use fails just as a forced
// failure does.
bool create_window(App& app, const WindowSpec& spec) {
  Lock lock(app.mu);
  app.window_calls.push_back("create:" + spec.label);
  if (app.options.fail_window_create || app.windows.count(spec.label)) return false;
  fake_shell::WindowState state;
  state.spec = spec;
  state.visible = spec.visible;
  // A window made hidden is not focused, whatever the spec asks.
  state.focused = spec.visible && spec.focused;
  app.windows.emplace(spec.label, state);
  return true;
}

bool show_window(App& app, const std::string& label) {
  return fake_shell::window_request(app, "show", label,
                                    [](fake_shell::WindowState& w) { w.visible = true; });
}

bool hide_window(App& app, const std::string& label) {
  return fake_shell::window_request(app, "hide", label, [](fake_shell::WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

bool unminimise_window(App& app, const std::string& label) {
  return fake_shell::window_request(app, "unminimise", label,
                                    [](fake_shell::WindowState& w) { w.minimised = false; });
}

bool focus_window(App& app, const std::string& label) {
  return fake_shell::window_request(app, "focus", label,
                                    [](fake_shell::WindowState& w) { w.focused = true; });
}

// The event lists the labels of the windows open when it was emitted.
void emit_event(App& app, const std::string& name, const std::string& payload_json) {
  Lock lock(app.mu);
  fake_shell::Emitted e{name, payload_json, {}};
  for (const auto& [label, state] : app.windows) e.windows.push_back(label);
  app.events.push_back(std::move(e));
}

// Also remembered by name, so standing_event returns the last payload.
void emit_standing_event(App& app, const std::string& name, const std::string& payload_json) {
  Lock lock(app.mu);
  fake_shell::Emitted e{name, payload_json, {}, true};
  for (const auto& [label, state] : app.windows) e.windows.push_back(label);
  app.events.push_back(std::move(e));
  app.standing_events[name] = payload_json;
}

bool window_visible(App& app, const std::string& label) {
  Lock lock(app.mu);
  auto it = app.windows.find(label);
  return it != app.windows.end() && it->second.visible;
}

void manage(App& app, std::shared_ptr<void> state) {
  Lock lock(app.mu);
  app.managed = std::move(state);
}

std::shared_ptr<void> managed(App& app) {
  Lock lock(app.mu);
  return app.managed;
}

void spawn_task(App& app, std::function<void()> task) {
  {
    Lock lock(app.mu);
    // Counted before the thread starts, so wait_idle cannot see zero before the task runs.
    ++app.running_tasks;
  }
  // app is captured by reference; apps are never deleted, so the detached thread cannot outlive
  // it.
  std::thread([&app, task = std::move(task)] {
    try {
      // An exception is recorded as a fault instead of leaving the thread, where it would end the
      // process through std::terminate.
      task();
    } catch (const std::exception& e) {
      fake_shell::add_fault(app, std::string("task threw: ") + e.what());
    } catch (...) {
      fake_shell::add_fault(app, "task threw");
    }
    {
      Lock lock(app.mu);
      --app.running_tasks;
    }
    // Notified with the lock released; waiters recheck the count.
    app.cv.notify_all();
  }).detach();
}

// Like the real pool, a thread for each job: a job that waits holds back none.
void spawn_blocking(App& app, std::function<void()> job, JobDoneFn done) {
  std::thread([&app, job = std::move(job), done = std::move(done)] {
    // Success unless the job throws.
    base::Result<void> outcome;
    try {
      job();
    } catch (const std::exception& e) {
      outcome = base::fail(fake_shell::job_failure_text(e.what()));
    } catch (...) {
      outcome = base::fail(fake_shell::job_failure_text("unknown error"));
    }
    // A throwing completion becomes a fault for the same reason a throwing task does.
    try {
      done(std::move(outcome));
    } catch (...) {
      fake_shell::add_fault(app, "a job's completion threw");
    }
  }).detach();
}

// Separators may have no id; any other entry without one fails the build and leaves the previous
// menu in place.
base::Result<void> build_tray_menu(App& app, const std::vector<MenuEntry>& menu) {
  Lock lock(app.mu);
  if (app.options.fail_tray_menu) return base::fail("the tray menu could not be built");
  for (const auto& entry : menu)
    if (!entry.separator && entry.id.empty()) return base::fail("a menu item has no id");
  app.tray_menu = menu;
  return {};
}

base::Result<void> build_tray_icon(App& app, const TraySpec& spec) {
  Lock lock(app.mu);
  if (app.options.fail_tray_icon) return base::fail("the tray icon could not be built");
  app.tray_icon = spec;
  return {};
}

bool tray_present(App& app) {
  Lock lock(app.mu);
  return !app.options.no_tray;
}

// Never inside the call, as on the desktop: a tray there now ends the wait on
// the next turn of the main loop (run_posted).
void wait_for_tray(App& app, std::chrono::milliseconds limit, TrayFn done) {
  Lock lock(app.mu);
  if (app.options.no_tray) {
    app.tray_waits.emplace_back(limit, std::move(done));
    return;
  }
  // done is moved into the posted function, which copies it into tray_waits if it must queue.
  app.posted.push_back([&app, limit, done = std::move(done)] {
    // The tray may have gone before this turn: then the wait goes on.
    if (shell::tray_present(app)) {
      done(app, true);
    } else {
      Lock again(app.mu);
      app.tray_waits.emplace_back(limit, done);
    }
  });
}

void follow_tray(App& app, TrayFn on_change) {
  Lock lock(app.mu);
  app.tray_followers.push_back(std::move(on_change));
}

// Recorded first as "register:" and the shortcut text; fails when the shortcut is held elsewhere
// or already registered here.
bool register_shortcut(App& app, const Shortcut& shortcut) {
  Lock lock(app.mu);
  app.shortcut_calls.push_back("register:" + fake_shell::shortcut_text(shortcut));
  if (fake_shell::contains(app.held_elsewhere, shortcut) ||
      fake_shell::contains(app.registered, shortcut))
    return false;
  app.registered.push_back(shortcut);
  return true;
}

bool unregister_shortcut(App& app, const Shortcut& shortcut) {
  Lock lock(app.mu);
  app.shortcut_calls.push_back("unregister:" + fake_shell::shortcut_text(shortcut));
  // std::erase returns how many copies went; false means it was not registered.
  return std::erase(app.registered, shortcut) > 0;
}

bool is_shortcut_registered(App& app, const Shortcut& shortcut) {
  Lock lock(app.mu);
  return fake_shell::contains(app.registered, shortcut);
}

bool autostart_enable(App& app) {
  Lock lock(app.mu);
  app.autostart_calls.push_back("enable");
  // The attempt stays recorded and the state unchanged when failing.
  if (app.options.fail_autostart) return false;
  app.autostart_on = true;
  return true;
}

bool autostart_disable(App& app) {
  Lock lock(app.mu);
  app.autostart_calls.push_back("disable");
  if (app.options.fail_autostart) return false;
  app.autostart_on = false;
  return true;
}

// nullopt stands for a failed query, apart from a known false.
std::optional<bool> autostart_is_enabled(App& app) {
  Lock lock(app.mu);
  if (app.options.fail_autostart) return std::nullopt;
  return app.autostart_on;
}

bool notify(App& app, const std::string& title, const std::string& body) {
  Lock lock(app.mu);
  app.notifications.push_back({title, body});
  // The notification is recorded even when delivery is set to fail.
  return !app.options.fail_notify;
}

void pick_folder(App& app, const std::string& title, FolderFn done) {
  Lock lock(app.mu);
  if (!app.picker_waiting.empty()) {  // one picker at a time: this request joins it
    app.picker_waiting.push_back(std::move(done));
    return;
  }
  // Only the request that opens a picker records its title.
  app.picker_titles.push_back(title);
  if (app.picker_answers.empty()) {
    app.picker_waiting.push_back(std::move(done));
    return;
  }
  // Answers given before opening are used first come, first served, and done runs at once.
  auto answer = app.picker_answers.front();
  app.picker_answers.erase(app.picker_answers.begin());
  // Unlocked before done, which may call back into the shell.
  lock.unlock();
  done(std::move(answer));
}

std::optional<std::string> config_dir(App& app) {
  Lock lock(app.mu);
  return app.options.config_dir;
}

// Every URL is recorded; only those whose opener is awaited go to urls_awaited and can fail.
bool open_url(App& app, const std::string& url, OpenerVerdict verdict) {
  Lock lock(app.mu);
  app.urls.push_back(url);
  if (verdict == OpenerVerdict::Ignore) return true;  // the opener started
  app.urls_awaited.push_back(url);
  return !app.options.fail_open_url;
}

// Only records the code; the fake run loop returns it.
void exit_app(App& app, int code) {
  Lock lock(app.mu);
  app.exit_code = code;
}

// The same missing-item text as the real store gives.
constexpr const char* kNoKeyItem = "No upload key is stored in the password store.";

// Each key-store call fails first with the text set in Options for it, before touching the items.
base::Result<void> open_key_store(App& app) {
  Lock lock(app.mu);
  if (auto failure = app.options.key_store_failures.open) return base::fail(*failure);
  return {};
}

base::Result<std::string> read_key(App& app, const KeyItem& item) {
  Lock lock(app.mu);
  if (auto failure = app.options.key_store_failures.read) return base::fail(*failure);
  auto it = app.key_items.find({item.service, item.account});
  if (it == app.key_items.end()) return base::fail(kNoKeyItem);
  return it->second;
}

base::Result<void> set_key(App& app, const KeyItem& item, const std::string& text) {
  Lock lock(app.mu);
  if (auto failure = app.options.key_store_failures.set) return base::fail(*failure);
  app.key_items[{item.service, item.account}] = text;
  return {};
}

base::Result<void> delete_key(App& app, const KeyItem& item) {
  Lock lock(app.mu);
  if (auto failure = app.options.key_store_failures.remove) return base::fail(*failure);
  // Deleting a missing item fails with the same text as reading one.
  if (app.key_items.erase({item.service, item.account}) == 0) return base::fail(kNoKeyItem);
  return {};
}

const std::vector<std::string>& process_args(App& app) {
  // Set once when the App is made and never changed: no lock needed.
  return app.args;
}

// Starts from the options given to set_run_options, or defaults, with args replaced by argv, and
// publishes the app as last_run before running the steps.
RunResult run(Builder builder, const AppContext& context, int argc, char** argv) {
  fake_shell::Options options;
  {
    std::lock_guard<std::mutex> lock(fake_shell::registry_mu);
    if (fake_shell::next_run_options) options = *fake_shell::next_run_options;
  }
  options.args.assign(argv, argv + argc);
  App& app = fake_shell::new_app(std::move(options));
  fake_shell::install(app, builder);
  {
    std::lock_guard<std::mutex> lock(fake_shell::registry_mu);
    fake_shell::last_run = &app;
  }
  // No toolkit, services or event loop to start: the rules are the backends' own.
  RunSteps steps;
  // Every launch counts as the first instance.
  steps.claim_single_instance = [] { return true; };
  steps.init_toolkit = []() -> base::Result<void> { return {}; };
  steps.init_services = [] {};
  steps.create_window = [&app](const WindowSpec& spec) { return create_window(app, spec); };
  // The loop is one run_posted call that drains posted work, then returns whatever exit_app set,
  // else 0.
  steps.run_loop = [&app] {
    fake_shell::run_posted(app);
    return fake_shell::exit_code(app).value_or(0);
  };
  return run_steps(app, builder, context, steps);
}

}  // namespace shell
