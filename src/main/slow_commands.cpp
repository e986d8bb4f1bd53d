#include "main/slow_commands.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "main/commands.h"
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
std::optional<std::string> run_job(shell::App& app, const std::shared_ptr<T>& result,
                                   std::function<T()> work) {
  return shell::run_blocking(app, [result, work = std::move(work)] { *result = work(); });
}

void store_picked_folder(shell::App& app, SharedState& shared, shell::PageCall& call,
                         const std::optional<std::string>& picked) {
  if (picked) {
    const std::vector<wow::GameInstall> installs = wow::scan_for_installs(*picked);
    std::lock_guard lock(shared.state_mutex);
    if (installs.empty()) {
      shared.state.error = kNotGameFolder;
    } else {
      shared.state.config.folder = installs.front().folder;
      shared.state.error.reset();
    }
    save_settings(shared.state);
  }
  reply_status(app, shared, call);
}

void choose_folder(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  // No task waits while the user looks at the picker: its answer starts a new
  // one, which scans the folder off the main thread.
  auto owned = std::make_shared<shell::PageCall>(std::move(call));
  shell::pick_folder(app, "Choose your World of Warcraft folder",
                     [&app, shared, owned](std::optional<std::string> picked) {
                       shell::spawn_task(app, [&app, shared, owned, picked] {
                         store_picked_folder(app, *shared, *owned, picked);
                       });
                     });
}

void find_game(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  auto installs = std::make_shared<std::vector<wow::GameInstall>>();
  if (auto failed = run_job<std::vector<wow::GameInstall>>(app, installs, wow::find_installs_job)) {
    command_error_reply(call.reply, *failed);
    return;
  }
  {
    std::lock_guard lock(shared->state_mutex);
    const auto found = std::find_if(installs->begin(), installs->end(), [](const auto& install) {
      return wow::mentions_forever(install.flavour);
    });
    if (found == installs->end()) {
      shared->state.error = kForeverNotFound;
    } else {
      shared->state.config.folder = found->folder;
      shared->state.error.reset();
    }
    save_settings(shared->state);
  }
  reply_status(app, *shared, call);
}

void install_addon(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  std::string folder;
  {
    std::lock_guard lock(shared->state_mutex);
    if (!shared->state.config.folder) {
      command_error_reply(call.reply, kNoFolder);
      return;
    }
    folder = *shared->state.config.folder;
  }
  using Outcome = std::variant<std::uint64_t, std::string>;
  auto outcome = std::make_shared<Outcome>();
  if (auto failed = run_job<Outcome>(app, outcome,
                                     [folder] { return wow::download_and_unpack_addon(folder); })) {
    command_error_reply(call.reply, *failed);
    return;
  }
  {
    std::lock_guard lock(shared->state_mutex);
    if (const auto* error = std::get_if<std::string>(outcome.get())) {
      shared->state.error = *error;
    } else {
      shared->state.error.reset();
      shared->state.config.last_message = kAddonInstalled;
    }
    save_settings(shared->state);
  }
  reply_status(app, *shared, call);
}

void sync_now(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  if (auto failed = shell::run_blocking(app, [&app, shared] { upload_now_job(app, shared); })) {
    command_error_reply(call.reply, *failed);
    return;
  }
  reply_status(app, *shared, call);
}

void latest_addon(shell::App& app, shell::PageCall& call) {
  auto version = std::make_shared<std::optional<std::string>>();
  const auto failed =
      run_job<std::optional<std::string>>(app, version, wow::fetch_latest_addon_version);
  if (failed || !*version) {
    call.reply.resolve("null");
  } else {
    call.reply.resolve(
        nlohmann::json(**version).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

using SlowCommand = void (*)(shell::App&, shell::PageCall&);

SlowCommand find_slow_command(const std::string& name) {
  if (name == "choose_folder") return choose_folder;
  if (name == "find_game") return find_game;
  if (name == "install_addon") return install_addon;
  if (name == "sync_now") return sync_now;
  if (name == "latest_addon") return latest_addon;
  return nullptr;
}

}  // namespace

bool is_slow_command(const std::string& name) {
  return find_slow_command(name) != nullptr;
}

void start_slow_command(shell::App& app, shell::PageCall call) {
  const SlowCommand command = find_slow_command(call.name);
  auto owned = std::make_shared<shell::PageCall>(std::move(call));
  shell::spawn_task(app, [&app, command, owned] { command(app, *owned); });
}

void first_run_game_search(SharedState& shared) {
  auto found = wow::first_forever_install(wow::find_installs());
  if (!found) return;
  std::lock_guard lock(shared.state_mutex);
  shared.state.config.folder = found->folder;
  save_settings(shared.state);
}

}  // namespace vede
