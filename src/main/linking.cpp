#include "main/linking.h"

#include <cctype>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "main/keyring.h"
#include "main/status.h"
#include "main/upload.h"
#include "main/windows.h"
#include "site/link_flow.h"
#include "site/loopback.h"
#include "site/pkce.h"

namespace vede {

namespace {

std::mutex hooks_mutex;

LinkHooks& hooks_slot() {
  static LinkHooks hooks;
  return hooks;
}

// Only web addresses go to the opener: the verification address comes from
// the network, and another scheme could start some other program.
bool is_web_address(const std::string& url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return starts("https://") || starts("http://");
}

}  // namespace

void set_link_hooks(LinkHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  hooks_slot() = std::move(hooks);
}

void reset_link_hooks() {
  set_link_hooks(LinkHooks{});
}

LinkHooks current_link_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks_slot();
}

std::variant<site::Response, site::Failure> post_json(const std::string& path,
                                                      const nlohmann::ordered_json& body) {
  site::Request request;
  request.method = "POST";
  request.url = site::site_base() + path;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return site::send(site::build_http_agent(), std::move(request));
}

LinkOutcome read_linked_answer(const site::Response& answer) {
  if (answer.body_error) return site::unreadable_answer_text();
  auto linked = site::map_unreadable_answer(site::read_linked(answer.body));
  if (auto* text = std::get_if<std::string>(&linked)) return *text;
  return std::get<site::Linked>(std::move(linked));
}

LinkOutcome run_code_way(shell::App& app, SharedState& shared, const std::string& device,
                         const LinkHooks& hooks) {
  site::PkcePair pair = site::make_pkce_pair();
  nlohmann::ordered_json start;
  start["challenge"] = pair.challenge;
  start["name"] = device;
  auto started = post_json("/api/v1/link/start", start);
  if (auto* failure = std::get_if<site::Failure>(&started))
    return site::answer_error_text(*failure);
  const auto& start_answer = std::get<site::Response>(started);
  if (start_answer.body_error) return site::unreadable_answer_text();
  auto read = site::read_code_start(start_answer.body);
  if (!std::holds_alternative<site::CodeStart>(read)) return site::unreadable_answer_text();
  const auto& code = std::get<site::CodeStart>(read);

  {
    std::lock_guard lock(shared.state_mutex);
    shared.state.link_code = code.user_code;
  }
  emit_status(app, shared);
  // A failure is ignored: the code is on the screen and the page can be
  // opened another way.
  if (is_web_address(code.verify_url)) shell::open_url(app, code.verify_url);

  nlohmann::ordered_json poll;
  poll["user_code"] = code.user_code;
  poll["verifier"] = pair.verifier;
  auto began = hooks.now();
  for (;;) {
    if (shared.cancel_linking.load()) return std::string(kLinkCancelled);
    if (hooks.now() - began > hooks.time_limit)
      return std::string("The code ran out of time. Try again.");
    hooks.sleep(hooks.poll_every);
    auto answer = post_json("/api/v1/link/token", poll);
    if (auto* failure = std::get_if<site::Failure>(&answer))
      return site::answer_error_text(*failure);
    const auto& response = std::get<site::Response>(answer);
    if (response.status == 202) continue;
    return read_linked_answer(response);
  }
}

void finish_linking(shell::App& app, const SharedHandle& shared, const LinkOutcome& outcome) {
  {
    std::lock_guard lock(shared->state_mutex);
    AppState& state = shared->state;
    state.linking = false;
    state.link_code.reset();
    if (auto* text = std::get_if<std::string>(&outcome)) {
      state.error = *text;
    } else {
      const auto& linked = std::get<site::Linked>(outcome);
      auto entry = open_key_entry();
      if (auto* open_error = std::get_if<std::string>(&entry)) {
        state.error = *open_error;
      } else if (auto set_error = set_key(std::get<KeyEntry>(entry), linked.token)) {
        state.error = "Could not save the key: " + *set_error;
      } else {
        state.upload_key = linked.token;
        state.config.account_name = linked.user;
        state.error.reset();
      }
    }
    save_settings(state);
  }
  show_main_window(app);
  emit_status(app, *shared);
  upload_saved_files(app, shared, /*force=*/true, /*notify=*/false);
}

void run_link_flow(shell::App& app, SharedHandle shared, const std::string& device, bool with_code,
                   const LinkHooks& hooks) {
  LinkOutcome outcome = with_code ? run_code_way(app, *shared, device, hooks)
                                  : run_browser_way(app, *shared, device, hooks);
  finish_linking(app, shared, outcome);
}

void start_linking(shell::App& app, SharedHandle shared, bool with_code) {
  std::string device;
  {
    std::lock_guard lock(shared->state_mutex);
    AppState& state = shared->state;
    if (state.linking) return;
    state.linking = true;
    state.link_code.reset();
    state.error.reset();
    device = pick_device_name(state.config.device);
    state.config.device = device;
  }
  shared->cancel_linking.store(false);
  emit_status(app, *shared);

  LinkHooks hooks = current_link_hooks();
  try {
    hooks.start_thread([&app, shared, device, with_code, hooks] {
      run_link_flow(app, shared, device, with_code, hooks);
    });
  } catch (const std::system_error& e) {
    // Without its thread the linking would never end: undo it and say why.
    {
      std::lock_guard lock(shared->state_mutex);
      shared->state.linking = false;
      shared->state.error = "Linking failed: " + e.code().message();
      save_settings(shared->state);
    }
    emit_status(app, *shared);
  }
}

}  // namespace vede
