// The account-linking flow behind start_linking, and everything in it that
// waits, so tests can run ten minutes of linking in a blink.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "main/state.h"
#include "shell/shell.h"
#include "site/answers.h"
#include "site/http.h"

namespace vede {

// The clock, the sleeps, the waits and the start of the linking thread. The
// defaults are what the program ships with.
struct LinkHooks {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Giving up needs strictly more waiting than this.
  std::chrono::milliseconds time_limit{600'000};
  std::chrono::milliseconds poll_every{3'000};    // token polls of the way with a code
  std::chrono::milliseconds accept_every{150};    // listener polls of the browser way
  std::chrono::milliseconds read_timeout{5'000};  // the one read of a loopback request
  // Starts the linking thread and lets it go; throws std::system_error when it
  // cannot be started.
  std::function<void(std::function<void()>)> start_thread = [](std::function<void()> body) {
    std::thread(std::move(body)).detach();
  };
};

// Test seam: the hooks that linkings started from now on take. The program
// itself never calls these.
void set_link_hooks(LinkHooks hooks);
void reset_link_hooks();
LinkHooks current_link_hooks();

// How one way of linking ended: the key, or the text for the user.
using LinkOutcome = std::variant<site::Linked, std::string>;

inline constexpr const char* kLinkCancelled = "Linking was cancelled.";

// The body of the linking thread: the chosen way, then finish_linking.
void run_link_flow(shell::App& app, SharedHandle shared, const std::string& device, bool with_code,
                   const LinkHooks& hooks);
LinkOutcome run_code_way(shell::App& app, SharedState& shared, const std::string& device,
                         const LinkHooks& hooks);
// Stores the outcome, shows the window, pushes the status and runs one forced
// upload pass without a notification.
void finish_linking(shell::App& app, const SharedHandle& shared, const LinkOutcome& outcome);

// POST of a compact JSON body to site_base() + path, with a new agent.
std::variant<site::Response, site::Failure> post_json(const std::string& path,
                                                      const nlohmann::ordered_json& body);
// A token answer read as a Linked, or the unreadable-answer text.
LinkOutcome read_linked_answer(const site::Response& answer);

}  // namespace vede
