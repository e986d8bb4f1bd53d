// What the core may ask of the desktop platform. Two backends implement it:
// src/shell/gtk (the program) and the stand-in desktop in tests/support (the core's tests).
// Every operation may be called from any thread unless it says otherwise; the
// backend carries window work to its main thread. No toolkit type appears here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context.h"

namespace shell {

// The running application. One exists per run and it is never destroyed, so
// detached threads may keep a pointer to it.
struct App;

// ---- Windows -------------------------------------------------------------

// Window requests never report failure to the caller's user; the bool only says
// whether the backend did it (false for a missing window).
bool window_exists(App& app, const std::string& label);
bool create_window(App& app, const WindowSpec& spec);
bool show_window(App& app, const std::string& label);
bool hide_window(App& app, const std::string& label);
bool unminimise_window(App& app, const std::string& label);
bool focus_window(App& app, const std::string& label);
// Whether the window exists and is shown (minimised counts as shown). From
// another thread it waits for the main thread's answer: never ask it while
// holding a lock that the main thread may wait for.
bool window_visible(App& app, const std::string& label);

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  bool prevent_close = false;  // set by the handler to veto a close request
};

// ---- Events to the pages -------------------------------------------------

// Sends `name` with `payload_json` (a JSON text; "null" for none) to the page of
// every window that exists. Failures are dropped.
void emit_event(App& app, const std::string& name, const std::string& payload_json);
// The same, and the newest payload of that name is also sent to every page
// that starts listening later (a page that loads, or loads again), at once.
void emit_standing_event(App& app, const std::string& name, const std::string& payload_json);

// ---- Page calls ----------------------------------------------------------

// Where the one answer of a page call goes. `resolve` carries a JSON text that
// the page's promise resolves with; `reject` a text the promise rejects with.
struct Reply {
  std::function<void(const std::string& json)> resolve;
  std::function<void(const std::string& text)> reject;
};

struct PageCall {
  std::string window;   // label of the calling window
  std::string name;     // command name
  nlohmann::json args;  // the page's arguments object
  Reply reply;
};

// The shell's own rejection text for a command name nobody handles.
std::string command_not_found_text(const std::string& name);

// ---- Managed state --------------------------------------------------------

// The object the program puts under the shell's management (its shared state).
void manage(App& app, std::shared_ptr<void> state);
std::shared_ptr<void> managed(App& app);  // null when nothing is managed

// ---- Task runtime --------------------------------------------------------

// Runs `task` on a worker thread of the runtime; nothing waits for it. A task
// must not wait for long: the runtime has few such threads.
void spawn_task(App& app, std::function<void()> task);

// Runs `job` on the pool for blocking work, then `done` on the same thread
// with its outcome: a failure carries the runtime's description of a job that
// threw. Nothing waits for the job, and the pool grows with the jobs it has,
// so a job may wait (for a lock, for another job) without holding back others.
using JobDoneFn = std::function<void(base::Result<void> outcome)>;
void spawn_blocking(App& app, std::function<void()> job, JobDoneFn done);

// ---- Tray ------------------------------------------------------------------

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

struct TraySpec {
  std::vector<MenuEntry> menu;
  std::string tooltip;
  std::optional<WindowIcon> icon;  // none when the configuration has no icon
  std::function<void(App&, const std::string& id)> on_menu;
  std::function<void(App&, const TrayIconEvent&)> on_icon;
};

// Checks and builds the menu entries; fails when one cannot be built.
base::Result<void> build_tray_menu(App& app, const std::vector<MenuEntry>& menu);
// Builds the icon with the menu; fails when it cannot be built.
base::Result<void> build_tray_icon(App& app, const TraySpec& spec);

// Whether a tray shows the icon now: a StatusNotifier host is registered, or
// an X11 system tray (the owner of _NET_SYSTEM_TRAY_S<screen>) is there for
// the icon docked in it. False while not yet known.
bool tray_present(App& app);
using TrayFn = std::function<void(App&, bool present)>;
// Calls `done` once on the main thread, never inside this call: with true as
// soon as a tray is present (right after the call when one already is), else
// with false after `limit`.
void wait_for_tray(App& app, std::chrono::milliseconds limit, TrayFn done);
// From now on calls `on_change` on the main thread each time a tray comes or
// goes, with whether one is present then; never inside this call.
void follow_tray(App& app, TrayFn on_change);

// ---- Global shortcuts ------------------------------------------------------

struct Shortcut {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // "KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F24"
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// The service's text parser: accepts every normal form of a key combination
// (modifiers Control, Alt, Shift, Super; keys KeyA-KeyZ, Digit0-Digit9, F1-F24).
std::optional<Shortcut> parse_shortcut(const std::string& text);

// false when the combination is held elsewhere or cannot be grabbed.
bool register_shortcut(App& app, const Shortcut& shortcut);
bool unregister_shortcut(App& app, const Shortcut& shortcut);
// Whether this program holds a registration of exactly this shortcut.
bool is_shortcut_registered(App& app, const Shortcut& shortcut);

// ---- Desktop services ------------------------------------------------------

bool autostart_enable(App& app);
bool autostart_disable(App& app);
std::optional<bool> autostart_is_enabled(App& app);  // none when the query fails

// Shows a notification; false when it could not be shown.
bool notify(App& app, const std::string& title, const std::string& body);

// The native folder picker, modal to the main window. Returns at once; `done`
// gets the local folder picked, or none when cancelled or when the answer is
// not a local path. At most one picker is open: a request while one is open
// brings it forward, and its `done` gets that picker's answer. `done` runs on
// the main thread and must not block.
using FolderFn = std::function<void(std::optional<std::string> folder)>;
void pick_folder(App& app, const std::string& title, FolderFn done);

// The per-application configuration folder; none when it cannot be resolved.
std::optional<std::string> config_dir(App& app);

// Whether open_url waits for the opener's verdict (its exit status).
enum class OpenerVerdict { Ignore, Await };

// Opens an address in the default browser; false when no browser could be
// opened: no opener could be started or, when its verdict is awaited, the
// opener reported failure. It waits a few seconds at most for the verdict,
// and never on the main thread, where it only starts the opener.
bool open_url(App& app, const std::string& url, OpenerVerdict verdict);

// Ends the event loop; the process exits with `code`.
void exit_app(App& app, int code);

// ---- Password store --------------------------------------------------------

// One item of the system's password store (the Secret Service on the desktop).
// The program keeps its upload key in the default item.
struct KeyItem {
  std::string service = "varnok-razuvada";
  std::string account = "upload-key";
};

// Each blocks on the store: keep them off the main thread where the caller can.
// A failure gives the store's own description of it.
// Makes sure a store answers.
base::Result<void> open_key_store(App& app);
// The item's text. A missing item is a failure of read and delete; setting
// replaces an earlier item.
base::Result<std::string> read_key(App& app, const KeyItem& item);
base::Result<void> set_key(App& app, const KeyItem& item, const std::string& text);
base::Result<void> delete_key(App& app, const KeyItem& item);

// ---- Building and running --------------------------------------------------

// The first call of the program's main(), while it is the only thread: what
// the backend sets for the whole process before any thread starts.
void prepare_process();

using SecondInstanceFn =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
using ShortcutFn = std::function<void(App&, const Shortcut&, ShortcutState)>;
using SetupFn = std::function<base::Result<void>(App&)>;  // a failure fails the start
using WindowEventFn = std::function<void(App&, const std::string& label, WindowEvent&)>;
using CommandFn = std::function<bool(App&, PageCall&)>;  // false: not handled

enum class Service { SingleInstance, Autostart, Notifications, Dialogs, GlobalShortcut };

struct Builder {
  std::vector<Service> services;  // in the order they were added
  SecondInstanceFn on_second_instance;
  std::vector<std::string> autostart_args;
  ShortcutFn on_shortcut;
  SetupFn setup;
  WindowEventFn on_window_event;
  CommandFn on_command;
};

void add_single_instance(Builder& b, SecondInstanceFn fn);
void add_autostart(Builder& b, std::vector<std::string> launch_args);
void add_notifications(Builder& b);
void add_dialogs(Builder& b);
void add_global_shortcut(Builder& b, ShortcutFn fn);

// The process arguments as the program was started with (argv[0] included).
const std::vector<std::string>& process_args(App& app);

// Runs the application: claims the single instance (another instance gives
// exit code 0), starts the toolkit and the services, creates the configured
// windows, calls `setup`, then runs the event loop on the calling (main)
// thread. Returns the exit code after exit_app, or exit code 101 with an error
// text when a step fails; a start window that cannot be created is a failure.
struct RunResult {
  int exit_code = 0;
  std::optional<std::string> error;
};
RunResult run(Builder builder, const AppContext& context, int argc, char** argv);

}  // namespace shell
