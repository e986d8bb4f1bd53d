// The background worker: marker, prices and the upload schedule.
#pragma once

#include "main/clock.h"
#include "main/state.h"
#include "shell/shell.h"

namespace vede {

// Loops for ever; the body of the worker thread.
[[noreturn]] void run_background_worker(shell::App& app, SharedHandle shared);
// Starts the worker on a detached thread; false when the thread cannot start.
bool start_background_worker(shell::App& app, SharedHandle shared);

// The loop with its clock: sleep 10 seconds, then one tick, for ever.
[[noreturn]] void run_background_worker(shell::App& app, SharedHandle shared, const Clock& clock);
// One tick: the marker step, the prices step and the schedule step, in this order.
void run_worker_tick(shell::App& app, const SharedHandle& shared, const Clock& clock);

}  // namespace vede
