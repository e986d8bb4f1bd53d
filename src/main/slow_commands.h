// The bodies of the commands that run as tasks, and the game search made on a
// first start.
#pragma once

#include "main/commands.h"
#include "main/state.h"

namespace vede {

Answer choose_folder(CommandInput& in);
Answer find_game(CommandInput& in);
Answer install_addon(CommandInput& in);
Answer sync_now(CommandInput& in);
Answer latest_addon(CommandInput& in);

// Stores the first "forever" install found on disk; nothing when there is none.
void first_run_game_search(SharedState& shared);

}  // namespace vede
