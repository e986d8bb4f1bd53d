#include "main/app.h"

#include <curl/curl.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/files.h"
#include "build_config.h"
#include "main/commands.h"
#include "main/keyring.h"
#include "main/search_keys.h"
#include "main/search_window.h"
#include "main/settings.h"
#include "main/slow_commands.h"
#include "main/state.h"
#include "main/status.h"
#include "main/tray.h"
#include "main/windows.h"
#include "main/worker.h"

namespace vede {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kTrayWait{5000};
constexpr const char* kTrayEvent = "tray";

struct ContextBuild {
  ContextBuilder builder;
  std::optional<shell::AppContext> context;
  std::string error;
};

void* build_context_on_thread(void* arg) {
  auto* build = static_cast<ContextBuild*>(arg);
  try {
    build->context = build->builder();
  } catch (const std::exception& e) {
    build->error = e.what();
  } catch (...) {
    build->error = "unknown error";
  }
  return nullptr;
}

int report_failed_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 101;
}

// Only a text with the site's key prefix is an upload key; it is kept whole.
std::optional<std::string> read_upload_key(shell::App& app) {
  auto entry = open_key_entry(app);
  if (!entry) return std::nullopt;
  auto text = shell::read_key(app, *entry);
  if (!text) return std::nullopt;
  std::string& key = *text;
  const std::string_view prefix = build::kKeyPrefix;
  if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return std::move(key);
}

void register_search_shortcut(shell::App& app, SharedState& shared) {
  const auto shortcut = shared.with([](AppState& s) -> std::optional<shell::Shortcut> {
    if (s.config.hotkey == false) return std::nullopt;
    return build_search_shortcut(s.config);
  });
  // A combination held elsewhere shows up as hotkey_taken in the status.
  if (shortcut) shell::register_shortcut(app, *shortcut);
}

// Hides the window of a linked, set-up computer started at login; looks for the
// game on a first run. `folder_saved` is what the settings file held. Returns
// whether the window was hidden.
bool apply_hidden_start(shell::App& app, SharedState& shared, bool folder_saved) {
  const bool hidden = started_hidden(shell::process_args(app));
  const bool has_key = shared.with([](AppState& s) { return s.upload_key.has_value(); });
  if (hidden && has_key && folder_saved) {
    if (find_main_window(app)) shell::hide_window(app, kMainWindow);
    return true;
  }
  if (!folder_saved) first_run_game_search(shared);
  return false;
}

// Without a tray the icon is invisible: the window must not stay hidden then.
// Shows the main window when it is hidden and no tray comes within the grace.
void show_unless_tray_comes(shell::App& app) {
  shell::wait_for_tray(app, kTrayWait, [](shell::App& a, bool present) {
    if (present || !find_main_window(a) || shell::window_visible(a, kMainWindow)) return;
    say_no_tray(a);
    show_main_window(a);
  });
}

void tell_pages_about_tray(shell::App& app, bool present) {
  shell::emit_standing_event(app, kTrayEvent, present ? "true" : "false");
}

// The page says what closing does, so it hears at once whether a tray is
// there, and of every change. A tray that comes up with the desktop gets a
// few seconds; the wait does not hold up the start. A tray that goes while
// the window is hidden gets the same grace to come back (a panel restarting).
void follow_the_tray(shell::App& app, bool window_hidden) {
  shell::follow_tray(app, [](shell::App& a, bool present) {
    tell_pages_about_tray(a, present);
    if (present) {
      forget_no_tray_said(a);
    } else if (find_main_window(a) && !shell::window_visible(a, kMainWindow)) {
      show_unless_tray_comes(a);
    }
  });
  tell_pages_about_tray(app, shell::tray_present(app));
  shell::wait_for_tray(app, kTrayWait, [window_hidden](shell::App& a, bool present) {
    if (present) return;
    say_no_tray(a);
    if (window_hidden) show_main_window(a);
  });
}

}  // namespace

shell::Builder make_shell_builder(Seams seams, std::optional<shell::WindowIcon> icon) {
  shell::Builder builder;
  shell::add_single_instance(builder, on_second_instance);
  shell::add_autostart(builder, {"--hidden"});
  shell::add_notifications(builder);
  shell::add_dialogs(builder);
  shell::add_global_shortcut(builder, on_search_hotkey);
  builder.setup = [seams = std::move(seams), icon](shell::App& app) {
    return setup_app(app, seams, icon ? &*icon : nullptr);
  };
  builder.on_window_event = hide_on_close;
  builder.on_command = dispatch_command;
  return builder;
}

int run_shell_app(int argc, char** argv, ContextBuilder build_context, Seams seams) {
  // A peer that closes a socket early must not kill the program.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The configuration is large; build it where a big stack is guaranteed.
  ContextBuild build{std::move(build_context), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_on_thread, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return report_failed_start(std::string("unable to create thread with 8MiB stack: ") +
                               base::os_error_text(rc));
  }
  pthread_join(thread, nullptr);
  if (!build.context) {
    return report_failed_start(std::string(build::kProductName) +
                               " could not build its configuration: " + build.error);
  }

  // The tray shows the configuration's window icon; its pixels live in the
  // generated tables for the whole run.
  std::optional<shell::WindowIcon> icon;
  if (build.context->window_icon.rgba) icon = build.context->window_icon;
  const shell::RunResult result =
      shell::run(make_shell_builder(std::move(seams), icon), *build.context, argc, argv);
  if (result.error)
    return report_failed_start(std::string(build::kProductName) +
                               " could not start: " + *result.error);
  return result.exit_code;
}

base::Result<void> setup_app(shell::App& app, const Seams& seams, const shell::WindowIcon* icon) {
  const auto dir = shell::config_dir(app);
  if (!dir) return base::fail("the configuration folder could not be found");
  const std::string settings_path = (std::filesystem::path(*dir) / "settings.json").string();
  Config config = load_settings(settings_path);
  const bool folder_saved = config.folder.has_value();
  std::optional<std::string> upload_key = read_upload_key(app);
  const std::uint64_t now = seams.now();

  auto shared = std::make_shared<SharedState>(seams);
  shared->with([&](AppState& s) {
    s.config = std::move(config);
    s.settings_path = settings_path;
    s.upload_key = std::move(upload_key);
    s.last_check = now;
  });
  shell::manage(app, shared);

  const std::vector<shell::MenuEntry> menu = tray_menu_entries();
  if (auto built = shell::build_tray_menu(app, menu); !built) {
    return base::fail("the tray menu could not be built: " + built.error());
  }
  register_search_shortcut(app, *shared);
  if (auto built = build_tray_icon(app, shared, menu, icon); !built) {
    return base::fail("the tray icon could not be built: " + built.error());
  }
  const bool hidden = apply_hidden_start(app, *shared, folder_saved);
  follow_the_tray(app, hidden);
  if (!start_background_worker(app, shared))
    return base::fail("the background worker could not be started");
  return {};
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

}  // namespace vede
