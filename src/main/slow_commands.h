// The commands that run as tasks, and the game search made on a first start.
#pragma once

#include <string>

#include "main/state.h"
#include "shell/shell.h"

namespace vede {

bool is_slow_command(const std::string& name);
// Moves the call into a detached task that answers it.
void start_slow_command(shell::App& app, shell::PageCall call);

// Stores the first "forever" install found on disk; nothing when there is none.
void first_run_game_search(SharedState& shared);

}  // namespace vede
