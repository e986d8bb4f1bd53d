// Start-up, the setup hook and the command dispatcher.
#pragma once

#include <optional>
#include <string>

#include "shell/shell.h"

namespace vede {

// The program's entry point.
int run_app(int argc, char** argv);
std::optional<std::string> setup_app(shell::App& app);
bool dispatch_command(shell::App& app, shell::PageCall& call);
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vede
