// Internals of the GTK backend, shared by its files (and by its own tests).
// GTK and WebKit are touched on the main thread only; everything marked "any
// thread" below is guarded by its own mutex.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/page_channel.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace shell {

// Threads made on demand up to a limit; an idle thread ends after a while.
// Threads are detached: nothing joins them at exit.
class Pool {
 public:
  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
  explicit Pool(std::size_t max_threads);
  void submit(std::function<void()> job);
  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct App;

enum class KeyHold {
  Waiting,    // for a load of its page to start
  Loading,    // for the load under way to finish
  Releasing,  // the held keys go on from the main loop
  Passing,    // keys go straight to the page
};

// Kept until the program ends (closed ones in App::retired_windows): its
// signal handlers hold a pointer to it.
struct Window {
  App* app = nullptr;
  WindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PageChannel channel;  // how its page talks to the program
  // Loads of its page after its web process ended (monotonic microseconds,
  // those of the last span), and the timer of the next one.
  std::deque<gint64> reloads;
  guint reload_timer = 0;
  // Keys typed while its page loads are held for that page (every load the
  // program starts), then handed on from the main loop (key_release).
  KeyHold key_hold = KeyHold::Waiting;
  guint key_release = 0;
  bool handing_on = false;  // the held keys are being handed on now
  std::vector<GdkEvent*> held_keys;
  // Keys pressed in this window and not yet released: the X time of each
  // one's last press, by hardware key code.
  std::map<guint16, guint32> keys_down;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (reload_timer) g_source_remove(reload_timer);
    if (key_release) g_source_remove(key_release);
    for (GdkEvent* event : held_keys) gdk_event_free(event);
  }
};

struct App {
  AppContext context;
  Builder builder;
  std::vector<std::string> args;
  std::thread::id main_thread;

  // Main thread only.
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Window>> retired_windows;  // closed for good
  WebKitWebContext* web_context = nullptr;
  WebKitSettings* web_settings = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;  // the icon's menu (the indicator's and the X11 icon's)
  GtkStatusIcon* x11_icon =
      nullptr;  // ours in the X11 system tray while no host shows the indicator
  TraySpec tray;
  std::string tray_icon_file;  // the picture the indicator names; removed at the end
  guint sni_watch = 0;         // of the StatusNotifier watcher's bus name
  guint sni_signals = 0;
  unsigned sni_asked = 0;  // which question about the watcher is the latest
  struct TrayWait {
    guint timer = 0;
    TrayFn done;
  };
  std::map<unsigned, TrayWait> tray_waits;
  unsigned next_tray_wait = 0;
  std::vector<TrayFn> tray_followers;
  bool tray_followed = false;  // the watcher and the system tray are followed
  guint tray_check = 0;        // a timer while a host is there and the indicator has not reached it
  int tray_unanswered = 0;     // seconds of that
  int tray_remakes = 0;
  bool sni_host = false;               // a StatusNotifier host is registered
  bool sni_answered = false;           // the watcher on the bus has answered about it
  std::optional<bool> watcher_on_bus;  // the StatusNotifier watcher; unknown at first
  bool system_tray = false;            // the X11 system tray selection has an owner
  // The newest payload of each standing event, as sent ([name, payload]).
  std::map<std::string, std::string> standing_events;
  GMainLoop* loop = nullptr;
  bool keybinder_ready = false;
  GtkFileChooserNative* picker = nullptr;  // the open folder picker
  std::vector<FolderFn> picker_waiting;    // who gets its answer

  // Any thread.
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> tray_present_now{false};  // a tray shows the icon (from the fields above)
  std::mutex labels_mutex;
  std::set<std::string> labels;  // windows that exist or are being built
  std::mutex managed_mutex;
  std::shared_ptr<void> managed;
  std::mutex shortcuts_mutex;
  std::vector<Shortcut> shortcuts;  // held by this program
  std::mutex notify_mutex;
  std::mutex autostart_mutex;  // the autostart entry is read and written whole under it
  // Tasks never wait for long; blocking jobs may wait for a lock (an upload
  // pass for the one before it), so their pool has a thread for each.
  Pool tasks{8};
  Pool blocking{Pool::kNoLimit};
};

bool on_main_thread(const App& app);
// Runs `fn` on the main thread: at once when already there, else queued.
void post_to_main(App& app, std::function<void()> fn);
// Runs `fn` on the main thread, always later: never inside the caller.
void post_later(std::function<void()> fn);
// Runs `fn` on the main thread and waits for its result.
template <typename T>
T call_on_main(App& app, std::function<T()> fn) {
  if (on_main_thread(app)) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  post_to_main(app, [fn = std::move(fn), done] { done->set_value(fn()); });
  return result.get();
}

// windows.cpp
void setup_web_context(App& app);
// Before any thread starts: WebKit's processes run page scripts without
// JavaScriptCore's optimising compiler. Programs this one starts do not
// inherit the switch.
void limit_page_compilers();
// The variable limit_page_compilers set, or null when it set none.
const char* page_compiler_switch();
bool create_window_now(App& app, const WindowSpec& spec);
WebKitWebView* web_view(App& app, const std::string& label);  // main thread; null if none

// single_instance.cpp. Returns true when this process is the first one (it
// then listens for later launches); false after handing over to the first.
// Throws std::runtime_error when neither can be done.
bool claim_single_instance(App& app);

// shortcuts.cpp
void init_shortcuts(App& app);

// tray.cpp. Removes the tray's picture file (at the end of the run).
void remove_tray_icon_file(App& app);

// desktop.cpp
void init_notifications(App& app);

}  // namespace shell
