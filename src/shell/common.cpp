// Backend-independent pieces of the shell layer.
#include "shell/shell.h"

namespace shell {

std::string command_not_found_text(const std::string& name) {
  return "command " + name + " not found";
}

void add_single_instance(Builder& b, SecondInstanceFn fn) {
  b.services.push_back(Service::SingleInstance);
  b.on_second_instance = std::move(fn);
}

void add_autostart(Builder& b, std::vector<std::string> launch_args) {
  b.services.push_back(Service::Autostart);
  b.autostart_args = std::move(launch_args);
}

void add_notifications(Builder& b) {
  b.services.push_back(Service::Notifications);
}

void add_dialogs(Builder& b) {
  b.services.push_back(Service::Dialogs);
}

void add_global_shortcut(Builder& b, ShortcutFn fn) {
  b.services.push_back(Service::GlobalShortcut);
  b.on_shortcut = std::move(fn);
}

std::string AppContext::csp_header() const {
  std::string header = content_policy + "; script-src 'self'";
  for (const auto& hash : script_hashes) header += " " + hash;
  return header;
}

}  // namespace shell
