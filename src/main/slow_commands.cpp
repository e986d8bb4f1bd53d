#include "main/slow_commands.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// The answer of a command whose job failed: the runtime's text as the
// rejection, or null for a command that never rejects.
using JobFailureAnswer = Answer (*)(const std::string& runtime_text);

Answer reject_with(const std::string& runtime_text) {
  return base::fail(runtime_text);
}

Answer null_for(const std::string&) {
  return null_answer();
}

// Runs `work` as a blocking job and answers the call from its result once it
// is done, on the job's thread: the task that starts it ends at once, so no
// task thread waits for a download, a disk search or another upload pass.
template <typename T>
Answer answer_after_job(CommandInput& in, std::function<T()> work,
                        std::function<Answer(CommandInput&, T&)> then,
                        JobFailureAnswer failed = reject_with) {
  auto result = std::make_shared<std::optional<T>>();
  shell::spawn_blocking(
      in.app, [result, work = std::move(work)] { result->emplace(work()); },
      [in, result, then = std::move(then), failed](base::Result<void> done) mutable {
        send_answer(in.reply, done ? then(in, **result) : failed(done.error()));
      });
  return answer_later();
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
  using Installs = std::vector<wow::GameInstall>;
  return answer_after_job<Installs>(
      in, wow::find_installs_job, [](CommandInput& done, Installs& installs) {
        done.shared->with([&](AppState& s) {
          const auto found = std::find_if(
              installs.begin(), installs.end(),
              [](const auto& install) { return wow::mentions_forever(install.flavour); });
          if (found == installs.end()) {
            s.error = kForeverNotFound;
          } else {
            s.config.folder = found->folder;
            s.error.reset();
          }
          save_settings(s);
        });
        return status_answer(done);
      });
}

Answer install_addon(CommandInput& in) {
  const auto folder = in.shared->with([](AppState& s) { return s.config.folder; });
  if (!folder) return base::fail(kNoFolder);
  using Outcome = base::Result<std::uint64_t>;
  auto job = [folder = *folder] { return wow::download_and_unpack_addon(folder); };
  return answer_after_job<Outcome>(in, job, [](CommandInput& done, Outcome& outcome) {
    done.shared->with([&](AppState& s) {
      if (!outcome) {
        s.error = outcome.error();
      } else {
        s.error.reset();
        s.config.last_message = kAddonInstalled;
      }
      save_settings(s);
    });
    return status_answer(done);
  });
}

Answer sync_now(CommandInput& in) {
  // The pass waits for one already running on the job's thread, not the task's.
  auto pass = [&app = in.app, shared = in.shared] {
    upload_now_job(app, shared);
    return std::monostate{};
  };
  return answer_after_job<std::monostate>(
      in, pass, [](CommandInput& done, std::monostate&) { return status_answer(done); });
}

// Never rejects: a failed fetch answers null like a missing version.
Answer latest_addon(CommandInput& in) {
  using Version = std::optional<std::string>;
  return answer_after_job<Version>(
      in, wow::fetch_latest_addon_version,
      [](CommandInput&, Version& version) -> Answer {
        if (!version) return null_answer();
        return std::optional<std::string>(nlohmann::json(*version).dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace));
      },
      null_for);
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
