// The upload pass: sends changed saved files to the site.
#pragma once

#include <string>

#include "main/state.h"
#include "shell/shell.h"
#include "wow/saved_files.h"

namespace vede {

// Runs whole on the calling thread; waits on sync_lock while another pass runs.
// The time comes from the shared state's seams.
void upload_saved_files(shell::App& app, SharedHandle shared, bool force, bool notify);
// The sync_now command's blocking job (force on, notify off).
void upload_now_job(shell::App& app, SharedHandle shared);
// "<modified>:<size>"
std::string file_signature(const wow::SavedFile& file);

}  // namespace vede
