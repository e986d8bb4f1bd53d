// The background worker: marker, prices and the upload schedule.
#pragma once

#include "main/state.h"
#include "shell/shell.h"

namespace vede {

// Loops for ever; the body of the worker thread.
[[noreturn]] void run_background_worker(shell::App& app, SharedHandle shared);
// Starts the worker on a detached thread; false when the thread cannot start.
bool start_background_worker(shell::App& app, SharedHandle shared);

}  // namespace vede
