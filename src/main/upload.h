// The upload pass: sends changed saved files to the site.
#pragma once

#include <string>

#include "main/clock.h"
#include "main/state.h"
#include "shell/shell.h"
#include "wow/saved_files.h"

namespace vede {

// Runs whole on the calling thread; waits on sync_lock while another pass runs.
void upload_saved_files(shell::App& app, SharedHandle shared, bool force, bool notify);
// The same, reading the time from `clock` (tests drive it).
void upload_saved_files(shell::App& app, SharedHandle shared, bool force, bool notify,
                        const Clock& clock);
// The sync_now command's blocking job (force on, notify off).
void upload_now_job(shell::App& app, SharedHandle shared);
// "<modified>:<size>"
std::string file_signature(const wow::SavedFile& file);

}  // namespace vede
