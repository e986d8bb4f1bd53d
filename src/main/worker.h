// The background worker: marker, prices and the upload schedule.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "main/state.h"
#include "shell/shell.h"
#include "wow/sync_app.h"

namespace vede {

// What the worker carries from one tick to the next. SyncApp.lua holds
// hundreds of kB of prices and changes a few times an hour at most, so a tick
// that finds the file it read last (same device, inode, size, modification
// and change times) does not read it again.
struct WorkerMemory {
  struct SeenSyncApp {
    std::string path;
    struct stat st;
    wow::Marker marker;
  };
  std::optional<SeenSyncApp> sync_app;
};

// The body of the worker thread, on the shared state's seams: sleep 10
// seconds, then one tick, for ever.
[[noreturn]] void run_background_worker(shell::App& app, SharedHandle shared);
// Starts the worker on a thread of the seams; false when it cannot start.
bool start_background_worker(shell::App& app, SharedHandle shared);
// One tick: the marker step, the prices step and the schedule step, in this
// order. `memory` is the worker's own: one per thread that ticks.
void run_worker_tick(shell::App& app, const SharedHandle& shared, WorkerMemory& memory);

}  // namespace vede
