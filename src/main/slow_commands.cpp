#include "main/slow_commands.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "main/settings.h"
#include "main/upload.h"
#include "wow/addon.h"
#include "wow/installs.h"

namespace vede {

namespace {

constexpr const char* kNoFolder = "Choose your World of Warcraft folder first.";
constexpr const char* kNotGameFolder =
    "That folder is not a World of Warcraft folder. Pick the one that holds _forever_.";
constexpr const char* kForeverNotFound =
    "World of Warcraft: Forever was not found by itself. Choose the folder below.";
constexpr const char* kAddonInstalled =
    "Addon installed. If the game is open, type /reload to load it.";

// A job writes its result through a handle of its own, so a job the runtime
// gave up on never writes into a finished task.
template <typename T>
base::Result<void> run_job(shell::App& app, const std::shared_ptr<T>& result,
                           std::function<T()> work) {
  return shell::run_blocking(app, [result, work = std::move(work)] { *result = work(); });
}

}  // namespace

Answer choose_folder(CommandInput& in) {
  // No task waits while the user looks at the picker: its answer starts a new
  // one, which scans the folder off the main thread and answers the call.
  shell::pick_folder(
      in.app, "Choose your World of Warcraft folder",
      [&app = in.app, shared = in.shared, reply = in.reply](std::optional<std::string> picked) {
        shell::spawn_task(app, [&app, shared, reply, picked] {
          if (picked) {
            const std::vector<wow::GameInstall> installs = wow::scan_for_installs(*picked);
            shared->with([&](AppState& s) {
              if (installs.empty()) {
                s.error = kNotGameFolder;
              } else {
                s.config.folder = installs.front().folder;
                s.error.reset();
              }
              save_settings(s);
            });
          }
          CommandInput done{app, shared, {}, reply};
          send_answer(done.reply, status_answer(done));
        });
      });
  return answer_later();
}

Answer find_game(CommandInput& in) {
  auto installs = std::make_shared<std::vector<wow::GameInstall>>();
  auto done = run_job<std::vector<wow::GameInstall>>(in.app, installs, wow::find_installs_job);
  if (!done) return base::fail(done.error());
  in.shared->with([&](AppState& s) {
    const auto found = std::find_if(installs->begin(), installs->end(), [](const auto& install) {
      return wow::mentions_forever(install.flavour);
    });
    if (found == installs->end()) {
      s.error = kForeverNotFound;
    } else {
      s.config.folder = found->folder;
      s.error.reset();
    }
    save_settings(s);
  });
  return status_answer(in);
}

Answer install_addon(CommandInput& in) {
  const auto folder = in.shared->with([](AppState& s) { return s.config.folder; });
  if (!folder) return base::fail(kNoFolder);
  using Outcome = base::Result<std::uint64_t>;
  auto outcome = std::make_shared<Outcome>(std::uint64_t{0});
  auto job = [folder = *folder] { return wow::download_and_unpack_addon(folder); };
  auto done = run_job<Outcome>(in.app, outcome, job);
  if (!done) return base::fail(done.error());
  in.shared->with([&](AppState& s) {
    if (!*outcome) {
      s.error = outcome->error();
    } else {
      s.error.reset();
      s.config.last_message = kAddonInstalled;
    }
    save_settings(s);
  });
  return status_answer(in);
}

Answer sync_now(CommandInput& in) {
  auto done = shell::run_blocking(
      in.app, [&app = in.app, shared = in.shared] { upload_now_job(app, shared); });
  if (!done) return base::fail(done.error());
  return status_answer(in);
}

// Never rejects: a failed fetch answers null like a missing version.
Answer latest_addon(CommandInput& in) {
  auto version = std::make_shared<std::optional<std::string>>();
  const auto done =
      run_job<std::optional<std::string>>(in.app, version, wow::fetch_latest_addon_version);
  if (!done || !*version) return null_answer();
  return std::optional<std::string>(
      nlohmann::json(**version).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void first_run_game_search(SharedState& shared) {
  auto found = wow::first_forever_install(wow::find_installs());
  if (!found) return;
  shared.with([&](AppState& s) {
    s.config.folder = found->folder;
    save_settings(s);
  });
}

}  // namespace vede
