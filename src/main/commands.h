// The page commands: one table row per command, and the dispatcher that
// obtains each row's parameters, runs its body and sends the one reply.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "main/state.h"
#include "shell/shell.h"

namespace vede {

enum class RunsOn { MainThread, Task };
enum class ArgType { Boolean, Text };

struct PageArg {
  std::string_view key;
  ArgType type;
};

// A row's page argument as read; monostate for a row that has none.
using CommandArg = std::variant<std::monostate, bool, std::string>;

// What the dispatcher obtained for a body.
struct CommandInput {
  shell::App& app;
  SharedHandle shared;  // set when the row needs it
  CommandArg arg;
  shell::Reply reply;  // for a body that answers later

  bool flag() const { return std::get<bool>(arg); }
  const std::string& text() const { return std::get<std::string>(arg); }
};

// The reply as JSON text, or the rejection text; no text when the body
// answers later itself, through send_answer on its input's reply.
using Answer = base::Result<std::optional<std::string>>;
using CommandBody = Answer (*)(CommandInput&);

struct CommandRow {
  std::string_view name;
  bool needs_shared;
  std::optional<PageArg> arg;
  RunsOn runs_on;
  CommandBody body;
};

// Every command the pages may call.
std::span<const CommandRow> command_table();

// The page-command handler: false for a name that is not in the table.
// Parameters are obtained in this order, the first missing one rejecting the
// call: the shared state, then the page argument.
bool dispatch_command(shell::App& app, shell::PageCall& call);

// Sends a command's error text back as the call's rejection.
void command_error_reply(shell::Reply& reply, const std::string& text);
// Resolves or rejects the call with a body's answer.
void send_answer(shell::Reply& reply, const Answer& answer);

// Replies for bodies: the status record built now, and null.
Answer status_answer(CommandInput& in);
Answer null_answer();
Answer answer_later();

}  // namespace vede
