// FAKE desktop backend of shell.h for the core's tests: it stands in for GTK,
// the tray, the window manager and the desktop services. It records what
// the core asked and lets a test act as the user or the desktop.
//
// Usage:
//   shell::App& app = fake_shell::new_app({.config_dir = dir.str(), .args = {"vede"}});
//   fake_shell::install(app, builder);      // or run the program: set_run_options()
//                                           // then run_app(); last_run_app() gives the App
//   auto answer = fake_shell::call(app, "get_status");   // waits for task replies too
//   EXPECT_TRUE(answer.resolved()); auto status = answer.json();
//   fake_shell::click_tray_item(app, "open");
//   EXPECT_EQ(fake_shell::window_calls(app), (std::vector<std::string>{"show:main", ...}));
//   fake_shell::hold_elsewhere(app, shortcut);   // another program holds it: register fails
//   fake_shell::answer_folder_picker(app, "/some/folder");  // the picker's next answer
//   fake_shell::wait_idle(app);              // every spawned task has ended
//   fake_shell::set_tray(app, false);        // the tray icon is shown by nothing
//   fake_shell::run_posted(app);             // what the core left for the main loop runs
// The handle lives until the process ends (detached threads may keep it). Every
// function is thread-safe; handlers are called without the fake's lock held.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace fake_shell {

using namespace std::chrono_literals;

// Failures of the FAKE password store: an operation whose text is set fails
// with it before the in-memory item is touched.
struct KeyStoreFailures {
  std::optional<std::string> open = std::nullopt;
  std::optional<std::string> read = std::nullopt;
  std::optional<std::string> set = std::nullopt;
  std::optional<std::string> remove = std::nullopt;
};

// The desktop the App runs on.
struct Options {
  std::optional<std::string> config_dir = std::nullopt;  // none: cannot be resolved
  std::vector<std::string> args = {"varnok-vede"};
  bool fail_window_create = false;  // create_window fails (also for the windows at start)
  bool fail_tray_menu = false;      // build_tray_menu fails
  bool fail_tray_icon = false;      // build_tray_icon fails
  bool fail_autostart = false;      // enable, disable and the query fail
  bool fail_notify = false;         // no notification service
  bool fail_open_url = false;       // no browser: the opener's verdict is a failure
  bool no_tray = false;             // nothing shows the tray icon (see set_tray)
  bool autostart_enabled = false;   // the entry exists at start
  // The FAKE password store, in memory: the program's item at start (none: no item).
  std::optional<std::string> stored_key = std::nullopt;
  KeyStoreFailures key_store_failures = {};
};

// A new App on that desktop, with nothing registered.
shell::App& new_app(Options options = {});
// Installs the builder's services and handlers (what shell::run would do),
// without creating windows or running setup.
void install(shell::App& app, shell::Builder builder);

// shell::run in the fake: takes the next run's desktop, creates the windows
// marked create_at_start, calls setup and returns (no event loop). The process
// arguments come from argc/argv.
void set_run_options(Options options);
shell::App* last_run_app();  // null before the first run

// ---- What the core asked --------------------------------------------------

struct Emitted {
  std::string name;
  std::string payload;               // JSON text
  std::vector<std::string> windows;  // labels of the windows that existed then
  bool standing = false;             // sent by emit_standing_event
};

struct Notification {
  std::string title;
  std::string body;
};

struct WindowState {
  shell::WindowSpec spec;
  bool visible = false;
  bool minimised = false;
  bool focused = false;
};

// "create:search", "show:main", "hide:main", "unminimise:main", "focus:main",
// in the order asked, including calls on windows that do not exist.
std::vector<std::string> window_calls(shell::App& app);
std::optional<WindowState> window(shell::App& app, const std::string& label);
std::vector<Emitted> events(shell::App& app);
std::vector<Emitted> events_named(shell::App& app, const std::string& name);
// The newest payload of a standing event: what a page that starts listening
// now hears (kept by clear_records, as the shell keeps it); none if never sent.
std::optional<std::string> standing_event(shell::App& app, const std::string& name);
std::vector<Notification> notifications(shell::App& app);
std::vector<std::string> opened_urls(shell::App& app);
// Those of them whose opener's verdict the caller waited for.
std::vector<std::string> urls_awaited(shell::App& app);
// "register:Control+Alt+Shift+KeyF", "unregister:..." in order (failed ones too).
std::vector<std::string> shortcut_calls(shell::App& app);
std::vector<shell::Shortcut> registered_shortcuts(shell::App& app);
// "enable", "disable" in order (failed ones too).
std::vector<std::string> autostart_calls(shell::App& app);
bool autostart_on(shell::App& app);
std::optional<int> exit_code(shell::App& app);
std::optional<std::vector<shell::MenuEntry>> tray_menu(shell::App& app);  // as built
std::optional<shell::TraySpec> tray_icon(shell::App& app);                // as built
std::vector<std::string> picker_titles(shell::App& app);                  // of the pickers opened
// The limits of the waits for a tray still open, in the order asked.
std::vector<std::chrono::milliseconds> tray_waits(shell::App& app);
// The text of the program's item in the fake password store; none: no item.
std::optional<std::string> stored_key(shell::App& app);
shell::Builder builder(shell::App& app);
// Misuse the fake noticed, such as a page call answered twice. Tests may expect it empty.
std::vector<std::string> faults(shell::App& app);
// Forgets the records above (window states, registrations and settings stay).
void clear_records(shell::App& app);

// The normal-form text of a shortcut, as the records show it.
std::string shortcut_text(const shell::Shortcut& shortcut);

// ---- What the user or the desktop does -------------------------------------

struct Answer {
  enum class Kind { Resolved, Rejected, NoAnswer };
  Kind kind = Kind::NoAnswer;
  std::string text;  // the JSON text resolved, or the rejection text
  int replies = 0;   // how many answers arrived (a correct command sends exactly one)
  bool resolved() const { return kind == Kind::Resolved; }
  bool rejected() const { return kind == Kind::Rejected; }
  nlohmann::json json() const;  // the resolved value parsed
};

struct PendingCall;
using CallHandle = std::shared_ptr<PendingCall>;

// A page call delivered through the dispatcher; a false return from the
// dispatcher rejects it with shell::command_not_found_text. `call` waits for
// the reply, also one sent later by a task.
Answer call(shell::App& app, const std::string& name,
            nlohmann::json args = nlohmann::json::object(), const std::string& window = "main",
            std::chrono::milliseconds timeout = 60s);
CallHandle start_call(shell::App& app, const std::string& name,
                      nlohmann::json args = nlohmann::json::object(),
                      const std::string& window = "main");
Answer wait(const CallHandle& pending, std::chrono::milliseconds timeout = 60s);
Answer peek(const CallHandle& pending);  // without waiting

// A close request through the window-event handler. Returns whether it was
// vetoed; a close that is not vetoed destroys the window.
bool request_close(shell::App& app, const std::string& label);
void minimise(shell::App& app, const std::string& label);
// The tray: false when no icon was built.
bool click_tray_item(shell::App& app, const std::string& id);
bool tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
// A key press or release; only a shortcut this program holds fires. Returns
// whether the handler was called.
bool press_shortcut(shell::App& app, const shell::Shortcut& shortcut,
                    shell::ShortcutState state = shell::ShortcutState::Pressed);
// Another launch of the program; false when no single-instance service.
bool second_launch(shell::App& app, const std::vector<std::string>& args,
                   const std::string& cwd = "/");
// The user answers the open folder picker (none: cancels); with no picker
// open, the next picker to open gets this answer at once.
void answer_folder_picker(shell::App& app, std::optional<std::string> folder);
// Whether a folder picker is open (waiting for answer_folder_picker).
bool folder_picker_open(shell::App& app);
// Another program holds the shortcut (or lets it go): registering it fails.
void hold_elsewhere(shell::App& app, const shell::Shortcut& shortcut, bool held = true);
// A tray comes up (the followers hear it, open waits end with true) or goes
// away (the followers hear it). Runs what was posted first and after.
void set_tray(shell::App& app, bool present);
// The open waits for a tray run out (they end with false).
void end_tray_waits(shell::App& app);
// Runs what the shell would run on its main loop's next turns (the ends of
// waits for a tray that was there), until nothing is left.
void run_posted(shell::App& app);
// Changes the desktop's failure switches while running (`args`,
// `autostart_enabled` and `stored_key` are read only when the App is made).
void set_options(shell::App& app, const Options& options);
// Changes only the fake password store's failure switches.
void set_key_store_failures(shell::App& app, const KeyStoreFailures& failures);
// Waits until every task spawned on the runtime has ended (a blocking job,
// which runs on a thread of its own, may still be running).
bool wait_idle(shell::App& app, std::chrono::milliseconds timeout = 60s);

// The runtime's description of a blocking job that threw.
std::string job_failure_text(const std::string& what);

}  // namespace fake_shell
