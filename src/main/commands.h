// The page commands: the dispatcher's helpers shared by quick and slow commands.
#pragma once

#include <string>

#include "main/state.h"
#include "shell/shell.h"

namespace vede {

// Sends a command's error text back as the call's rejection.
void command_error_reply(shell::Reply& reply, const std::string& text);

// The managed shared state, or null after rejecting the call in the shell's words.
SharedHandle obtain_shared(shell::App& app, shell::PageCall& call);

// Answers the call with the status record built now.
void reply_status(shell::App& app, SharedState& shared, shell::PageCall& call);

}  // namespace vede
