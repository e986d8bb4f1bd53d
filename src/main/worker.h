// The background worker: marker, prices and the upload schedule.
#pragma once

#include "main/state.h"
#include "shell/shell.h"

namespace vede {

// The body of the worker thread, on the shared state's seams: sleep 10
// seconds, then one tick, for ever.
[[noreturn]] void run_background_worker(shell::App& app, SharedHandle shared);
// Starts the worker on a thread of the seams; false when it cannot start.
bool start_background_worker(shell::App& app, SharedHandle shared);
// One tick: the marker step, the prices step and the schedule step, in this order.
void run_worker_tick(shell::App& app, const SharedHandle& shared);

}  // namespace vede
