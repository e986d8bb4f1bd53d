// Backend-independent pieces of the shell layer.
#include <algorithm>
#include <exception>

#include "shell/run_steps.h"

namespace shell {

std::string command_not_found_text(const std::string& name) {
  return "command " + name + " not found";
}

// Each add_ function appends its service tag and stores its callback or arguments in the builder.
// Calling one twice appends the tag twice and keeps the later callback.
void add_single_instance(Builder& b, SecondInstanceFn fn) {
  b.services.push_back(Service::SingleInstance);
  b.on_second_instance = std::move(fn);
}

void add_autostart(Builder& b, std::vector<std::string> launch_args) {
  b.services.push_back(Service::Autostart);
  b.autostart_args = std::move(launch_args);
}

void add_notifications(Builder& b) {
  b.services.push_back(Service::Notifications);
}

void add_dialogs(Builder& b) {
  b.services.push_back(Service::Dialogs);
}

void add_global_shortcut(Builder& b, ShortcutFn fn) {
  b.services.push_back(Service::GlobalShortcut);
  b.on_shortcut = std::move(fn);
}

// Start-up runs in this order: claim the single instance, start the toolkit and services, create
// the start-up windows, run the setup hook, then run the main loop. Each failure returns code 101
// with a message. Losing the instance claim returns 0 with no message, since the first process has
// taken over.
RunResult run_steps(App& app, const Builder& builder, const AppContext& context,
                    const RunSteps& steps) {
  const auto& services = builder.services;
  if (std::find(services.begin(), services.end(), Service::SingleInstance) != services.end()) {
    try {
      if (!steps.claim_single_instance()) return {0, std::nullopt};
    } catch (const std::exception& e) {
      return {101, std::string(e.what())};
    }
  }
  if (auto started = steps.init_toolkit(); !started) return {101, started.error()};
  steps.init_services();
  // A window the configuration asks for that cannot be made is a failed start.
  for (const auto& spec : context.windows) {
    if (spec.create_at_start && !steps.create_window(spec))
      return {101, "could not create the window " + spec.label};
  }
  if (builder.setup) {
    if (auto done = builder.setup(app); !done)
      return {101, "the setup hook failed: " + done.error()};
  }
  return {steps.run_loop(), std::nullopt};
}

std::string AppContext::csp_header() const {
  // The stored policy lacks script-src, so it is appended here, followed by each hash after a
  // space, giving "...; script-src 'self' 'sha256-a' 'sha256-b'" for two hashes.
  std::string header = content_policy + "; script-src 'self'";
  for (const auto& hash : script_hashes) header += " " + hash;
  return header;
}

}  // namespace shell
