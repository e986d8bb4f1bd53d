// Start-up and the setup hook.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/seams.h"
#include "main/state.h"
#include "shell/shell.h"

namespace vede {

// The program's entry point: run_shell_app with the generated configuration.
// Ends the process with the shell's exit status (101 when it could not start)
// without running static destructors, since detached threads may still be at
// work. Kept in a file of its own so the tests need no generated configuration.
[[noreturn]] int run_app(int argc, char** argv);

// What run_app does before the process ends: builds the configuration on a
// thread with an 8 MiB stack, runs the shell and returns the exit status, after
// reporting a failed start on stderr.
using ContextBuilder = std::function<shell::AppContext()>;
int run_shell_app(int argc, char** argv, ContextBuilder build_context, Seams seams);
// The shell's services in their order, with the setup hook, the window-event
// handler and the command dispatcher (commands.h). The setup hook hands
// `seams` to the shared state it makes and `icon` to the tray.
shell::Builder make_shell_builder(Seams seams,
                                  std::optional<shell::WindowIcon> icon = std::nullopt);
base::Result<void> setup_app(shell::App& app, const Seams& seams,
                             const shell::WindowIcon* icon = nullptr);
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vede
