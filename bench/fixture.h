// A linked computer with a game folder of N accounts, on the fake shell: what
// the benchmarks of the status record, the worker and the settings start from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "main/seams.h"
#include "main/state.h"
#include "main/upload.h"
#include "main/worker.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "wow/game_fixture.h"
#include "wow/saved_files.h"
#include "wow/sync_app.h"

namespace bench {

inline constexpr std::uint64_t kNow = 1'700'000'000;

struct LinkedGame {
  testing_support::TempDir dir;
  std::filesystem::path game = dir.path / "_retail_";
  shell::App& app = fake_shell::new_app({.config_dir = dir.str()});
  vede::SharedHandle shared = std::make_shared<vede::SharedState>(fixed_clock());
  vede::WorkerMemory worker;

  static vede::Seams fixed_clock() {
    vede::Seams seams = vede::real_seams();
    seams.now = [] { return kNow; };
    seams.sleep = [](std::chrono::milliseconds) {};
    return seams;
  }

  // `accounts` saved files of `bytes` bytes each, all already uploaded; the
  // addon's version file and a current marker in SyncApp.lua.
  explicit LinkedGame(int accounts, std::size_t bytes = 200'000) {
    const std::string contents(bytes, 'v');
    for (int i = 0; i < accounts; ++i)
      wow_test::add_saved_file(game, "ACCOUNT" + std::to_string(i), contents, kNow - 3600);
    testing_support::write_file(
        wow_test::toc_path(game),
        "## Interface: 110000\n## Title: Varnok Vivure\n## Version: 1.4.2\n");
    shared->with([&](vede::AppState& s) { set_up(s); });
  }

 private:
  void set_up(vede::AppState& s) {
    s.settings_path = (dir.path / "config" / "settings.json").string();
    s.config.folder = game.string();
    s.config.account_name = "bench";
    s.config.last_sync = kNow - 60;
    s.upload_key = "vvk_bench-key";
    s.last_check = kNow;
    s.prices_at = kNow;
    for (const auto& file : wow::list_saved_files(game.string()))
      s.config.uploaded[file.path] = vede::file_signature(file);
    testing_support::write_file(wow::sync_app_lua_path(game.string()),
                                std::string(wow::kMarkerComment) +
                                    wow::marker_line("0.3.0", kNow - 60, s.config.last_sync));
  }
};

}  // namespace bench
