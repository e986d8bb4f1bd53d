// A started program on the fake shell (the FAKE desktop), with its HOME, its
// configuration folder and game folders in a temporary folder and the site on
// the loopback test site. The background worker is not started: the seams
// of the fixture record the start instead, so no real worker outlives a test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "main/app.h"
#include "main/seams.h"
#include "main/state.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/state_access.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kUploadPath = "/api/v1/vivure/upload";

// Polls `done` every few milliseconds until it holds or `limit` passes (long
// enough for a loaded machine: it ends as soon as `done` holds).
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline void set_mtime(const fs::path& path, std::time_t sec) {
  const timespec times[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline shell::WindowSpec main_window_spec() {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.title = "varnok Vede";
  return spec;
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture()
      : home_(root_.path / "home"),
        config_(root_.path / "config"),
        home_env_("HOME", home_.string()),
        site_env_("VARNOK_SITE", site_.base()) {
    fs::create_directories(home_);
  }

  // Real time (or clock_ when a test sets it) and sleeps. The first thread a setup starts is its
  // background worker: recorded and never run; later ones (linkings, tray passes) run detached, or
  // go to later_starts_ when a test sets it.
  vede::Seams seams() {
    vede::Seams seams = vede::real_seams();
    if (clock_) seams.now = clock_;
    auto worker_pending = std::make_shared<std::atomic<bool>>(true);
    seams.start_thread = [this, worker_pending](std::function<void()> body) {
      if (worker_pending->exchange(false)) {
        std::lock_guard lock(mu_);
        ++worker_starts_;
        if (!worker_starts_ok_)
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return;
      }
      if (later_starts_) return later_starts_(std::move(body));
      std::thread(std::move(body)).detach();
    };
    return seams;
  }

  // A new program on the fake desktop with its main window, before setup.
  shell::App& new_app(std::vector<std::string> args = {"varnok-vede"},
                      fake_shell::Options options = {}) {
    if (!options.config_dir) options.config_dir = config_.string();
    if (!options.stored_key) options.stored_key = stored_key_;
    options.args = std::move(args);
    shell::App& app = fake_shell::new_app(std::move(options));
    fake_shell::install(app, vede::make_shell_builder(seams()));
    shell::create_window(app, main_window_spec());
    return app;
  }

  // A program after a successful setup.
  shell::App& start(std::vector<std::string> args = {"varnok-vede"},
                    fake_shell::Options options = {}) {
    shell::App& app = new_app(std::move(args), std::move(options));
    const auto done = vede::setup_app(app, seams());
    EXPECT_TRUE(done) << done.error();
    fake_shell::run_posted(app);  // the main loop's first turn
    fake_shell::clear_records(app);
    return app;
  }

  static vede::SharedState& shared(shell::App& app) {
    return *std::static_pointer_cast<vede::SharedState>(shell::managed(app));
  }

  // Changes the running program's state under its mutex.
  template <typename F>
  static void with_state(shell::App& app, F change) {
    testing_support::edit_state(shared(app), change);
  }

  static vede::AppState state_copy(shell::App& app) {
    return testing_support::state_copy(shared(app));
  }

  fs::path settings_path() const { return config_ / "settings.json"; }
  bool settings_written() const { return fs::exists(settings_path()); }
  void write_settings(const std::string& json) const {
    testing_support::write_file(settings_path(), json);
  }

  // A game folder under $HOME/Applications/World of Warcraft, optionally with
  // one saved-variables file dated a minute ago.
  fs::path make_game(const std::string& flavour, bool saved_file = false) const {
    const fs::path game = home_ / "Applications" / "World of Warcraft" / flavour;
    fs::create_directories(game / "WTF");
    fs::create_directories(game / "Interface");
    if (saved_file) {
      const fs::path file =
          game / "WTF" / "Account" / "ACC1" / "SavedVariables" / "VarnokVivure.lua";
      testing_support::write_file(file, "VarnokVivureDB = {}\n");
      set_mtime(file, std::time(nullptr) - 60);
    }
    return game;
  }

  // A linked program whose settings hold a game folder with one saved file.
  shell::App& start_linked() {
    const auto game = make_game("_forever_", true);
    write_settings("{\"folder\": \"" + game.string() + "\"}");
    shell::App& app = start();
    with_state(app, [](vede::AppState& s) { s.upload_key = std::string(build::kKeyPrefix) + "k"; });
    return app;
  }

  // Upload answers that take `hold` each, noting how many ran at once.
  void slow_uploads(std::chrono::milliseconds hold) {
    site_.answer_with(kUploadPath, [this, hold](const testing_support::ReceivedRequest&) {
      const int now = ++in_flight_;
      int seen = most_in_flight_.load();
      while (now > seen && !most_in_flight_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(hold);
      --in_flight_;
      return testing_support::json_reply(200, R"({"new":1})");
    });
  }

  int worker_starts() {
    std::lock_guard lock(mu_);
    return worker_starts_;
  }

  // The fake password store's item for the Apps made from now on.
  std::optional<std::string> stored_key_;
  testing_support::TempDir root_;
  fs::path home_;
  fs::path config_;
  testing_support::TestSite site_;
  testing_support::ScopedEnv home_env_;
  testing_support::ScopedEnv site_env_;
  std::mutex mu_;
  int worker_starts_ = 0;
  bool worker_starts_ok_ = true;
  std::function<void(std::function<void()>)> later_starts_;
  std::function<std::uint64_t()> clock_;  // the wall clock of the Apps made from now on
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_in_flight_{0};
};

}  // namespace app_test
