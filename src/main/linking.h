// Linking this computer to a site account: the program's side of it (shared
// state, password store, status, the forced pass). The site's side is
// site/link_flow.h.
#pragma once

#include <string>

#include "base/result.h"
#include "main/state.h"
#include "shell/shell.h"
#include "site/answers.h"

namespace vede {

// Returns at once; the flow runs on a thread of its own, started with the
// shared state's seams.
void start_linking(shell::App& app, SharedHandle shared, bool with_code);

// The body of the linking thread: the chosen way, then finish_linking.
void run_link_flow(shell::App& app, SharedHandle shared, const std::string& device, bool with_code);
// Stores the outcome, shows the window, pushes the status and runs one forced
// upload pass without a notification.
void finish_linking(shell::App& app, const SharedHandle& shared,
                    const base::Result<site::Linked>& outcome);

}  // namespace vede
