// For backends only: the steps of shell::run that differ between backends.
// run_steps (common.cpp) calls them in the one order every backend keeps and
// turns a failure at any step into the same RunResult.
#pragma once

#include <functional>

#include "base/result.h"
#include "shell/shell.h"

namespace shell {

struct RunSteps {
  // Asked when the builder has the single-instance service. false: another
  // instance runs and got our arguments (exit 0). May throw: a failed start.
  std::function<bool()> claim_single_instance;
  // Starts the toolkit; fails when it cannot.
  std::function<base::Result<void>()> init_toolkit;
  // Starts the builder's services.
  std::function<void()> init_services;
  // Creates a window the configuration asks for at start; false when it cannot.
  std::function<bool(const WindowSpec&)> create_window;
  // Runs the event loop until exit_app (at once when it was already asked)
  // and gives the exit code.
  std::function<int()> run_loop;
};

// Single instance, toolkit, services, configured windows, setup hook, event
// loop. Any failure ends the start with exit code 101 and its text.
RunResult run_steps(App& app, const Builder& builder, const AppContext& context,
                    const RunSteps& steps);

}  // namespace shell
