/*
 * Links this computer to a site account on a thread of its own. start_linking claims the linking
 * flag under the state mutex, fixes the device name and starts a thread that runs run_link_flow.
 * run_link_flow wires the site flow's callbacks to the shared state, the shell and the seams, then
 * runs the code way or the browser way. finish_linking clears the linking state, stores the token,
 * saves the settings and then shows the window, pushes the status and runs a forced upload pass.
 */
#include "main/linking.h"

#include <system_error>
#include <utility>

#include "base/files.h"
#include "main/keyring.h"
#include "main/settings.h"
#include "main/status.h"
#include "main/upload.h"
#include "main/windows.h"
#include "site/link_flow.h"

namespace vede {

void finish_linking(shell::App& app, const SharedHandle& shared,
                    const base::Result<site::Linked>& outcome) {
  // The linking flag and code are cleared whatever the outcome. The error is cleared only when the
  // token is both saved in the store and kept in memory.
  shared->with([&](AppState& state) {
    state.linking = false;
    state.link_code.reset();
    if (!outcome) {
      state.error = outcome.error();
    } else {
      auto entry = open_key_entry(app);
      if (!entry) {
        state.error = entry.error();
      } else if (auto saved = shell::set_key(app, *entry, outcome->token); !saved) {
        state.error = "Could not save the key: " + saved.error();
      } else {
        state.upload_key = outcome->token;
        state.config.account_name = outcome->user;
        state.error.reset();
      }
    }
    // Saved on every outcome, still under the state mutex.
    save_settings(state);
  });
  show_main_window(app);
  emit_status(app, *shared);
  // Runs after the mutex is released, since the pass takes sync_lock before the state mutex.
  upload_saved_files(app, shared, /*force=*/true, /*notify=*/false);
}

void run_link_flow(shell::App& app, SharedHandle shared, const std::string& device,
                   bool with_code) {
  const Seams& seams = shared->seams();
  site::LinkCalls calls;
  // These lambdas capture by reference. They are used only while the flow call below runs, so
  // `app` and `shared` outlive them.
  calls.show_code = [&](const std::string& code) {
    shared->with([&](AppState& s) { s.link_code = code; });
    emit_status(app, *shared);
  };
  calls.open_url = [&](const std::string& url) {
    return shell::open_url(app, url, shell::OpenerVerdict::Await);
  };
  calls.open_url_without_verdict = [&](const std::string& url) {
    shell::open_url(app, url, shell::OpenerVerdict::Ignore);
  };
  // Read between the flow's waits, so a store of true from another thread ends the flow at its
  // next look.
  calls.cancelled = [&] { return shared->cancel_linking.load(); };
  calls.now = seams.monotonic;
  calls.sleep = seams.sleep;
  calls.waits = seams.link;
  auto outcome =
      with_code ? site::run_code_way(device, calls) : site::run_browser_way(device, calls);
  finish_linking(app, shared, outcome);
}

void start_linking(shell::App& app, SharedHandle shared, bool with_code) {
  // Returns nullopt when a linking is already running, so a second call does nothing. Otherwise it
  // claims the flag and returns the chosen device name.
  const auto device = shared->with([](AppState& state) -> std::optional<std::string> {
    if (state.linking) return std::nullopt;
    state.linking = true;
    state.link_code.reset();
    state.error.reset();
    state.config.device = pick_device_name(state.config.device);
    return state.config.device;
  });
  if (!device) return;
  // Cleared only after the flag is claimed, so a cancel aimed at a finished linking cannot stop
  // the new one.
  shared->cancel_linking.store(false);
  emit_status(app, *shared);

  try {
    // `shared` is copied into the thread, which keeps the state alive after this function returns.
    // `app` is held by reference.
    shared->seams().start_thread([&app, shared, device = *device, with_code] {
      run_link_flow(app, shared, device, with_code);
    });
  } catch (const std::system_error& e) {
    // Without its thread the linking would never end: undo it and say why.
    shared->with([&](AppState& state) {
      state.linking = false;
      state.error = "Linking failed: " + base::os_error_text(e.code().value());
      save_settings(state);
    });
    emit_status(app, *shared);
  }
}

}  // namespace vede
