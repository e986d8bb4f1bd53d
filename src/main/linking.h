// Linking this computer to a site account.
#pragma once

#include "main/state.h"
#include "shell/shell.h"

namespace vede {

// Returns at once; the flow runs on a detached thread of its own.
void start_linking(shell::App& app, SharedHandle shared, bool with_code);

}  // namespace vede
