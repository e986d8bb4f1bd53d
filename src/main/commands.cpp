#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <variant>

#include "main/app.h"
#include "main/commands.h"
#include "main/keyring.h"
#include "main/linking.h"
#include "main/search_keys.h"
#include "main/slow_commands.h"
#include "main/status.h"
#include "main/windows.h"
#include "site/http.h"
#include "site/utf8.h"

namespace vede {

namespace {

constexpr std::size_t kSearchTextLimit = 80;

void reply_null(shell::PageCall& call) {
  call.reply.resolve("null");
}

// A named page argument of JSON type T; rejects the call in the shell's words
// when it is missing or of another type.
template <typename T>
std::optional<T> page_arg(shell::PageCall& call, const std::string& key) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.name + "`: ";
  if (!call.args.is_object() || !call.args.contains(key)) {
    command_error_reply(call.reply,
                        prefix + "command " + call.name + " missing required key " + key);
    return std::nullopt;
  }
  try {
    return call.args.at(key).get<T>();
  } catch (const nlohmann::json::exception& e) {
    command_error_reply(call.reply, prefix + e.what());
    return std::nullopt;
  }
}

// ---- search_site's text -------------------------------------------------------

// The code point at `i` of valid UTF-8 text, and its length in bytes.
char32_t decode_at(const std::string& text, std::size_t i, std::size_t& len) {
  const auto lead = static_cast<unsigned char>(text[i]);
  len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return c;
}

bool is_control(char32_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

// Control characters dropped, the words joined by one space, at most 80
// characters.
std::string clean_search_text(const std::string& raw) {
  const std::string text = site::lossy_utf8(raw);
  std::string joined;
  std::size_t chars = 0;
  bool gap = false;
  for (std::size_t i = 0, len = 0; i < text.size() && chars < kSearchTextLimit; i += len) {
    const char32_t c = decode_at(text, i, len);
    if (is_control(c)) continue;
    if (is_white_space(c)) {
      gap = chars > 0;
      continue;
    }
    if (gap) {
      joined += ' ';
      gap = false;
      if (++chars == kSearchTextLimit) break;
    }
    joined.append(text, i, len);
    ++chars;
  }
  return joined;
}

// Every byte but an ASCII letter or digit as "%" and two upper-case hex digits.
std::string percent_encode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char b : bytes) {
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      encoded += static_cast<char>(b);
    } else {
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 0x0F];
    }
  }
  return encoded;
}

void hide_search_window(shell::App& app) {
  if (shell::window_exists(app, kSearchWindow)) shell::hide_window(app, kSearchWindow);
}

// ---- the quick commands ----------------------------------------------------------

void get_status(shell::App& app, shell::PageCall& call) {
  if (auto shared = obtain_shared(app, call)) reply_status(app, *shared, call);
}

void unlink(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  {
    std::lock_guard lock(shared->state_mutex);
    AppState& state = shared->state;
    state.upload_key.reset();
    state.config.account_name.reset();
    state.config.uploaded.clear();
    auto entry = open_key_entry();
    if (const auto* opened = std::get_if<KeyEntry>(&entry)) delete_key(*opened);
    save_settings(state);
  }
  reply_status(app, *shared, call);
}

void open_site(shell::App& app, shell::PageCall& call) {
  auto page = page_arg<std::string>(call, "page");
  if (!page) return;
  open_site_page(app, *page);
  reply_null(call);
}

void start_link(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  auto with_code = page_arg<bool>(call, "withCode");
  if (!with_code) return;
  start_linking(app, shared, *with_code);
  reply_null(call);
}

void cancel_link(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  shared->cancel_linking.store(true);
  reply_null(call);
}

void set_hotkey(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  auto on = page_arg<bool>(call, "on");
  if (!on) return;
  shell::Shortcut shortcut;
  {
    std::lock_guard lock(shared->state_mutex);
    shared->state.config.hotkey = *on;
    save_settings(shared->state);
    shortcut = build_search_shortcut(shared->state.config);
  }
  const bool held = shell::is_shortcut_registered(app, shortcut);
  if (*on && !held) shell::register_shortcut(app, shortcut);
  if (!*on && held) shell::unregister_shortcut(app, shortcut);
  reply_status(app, *shared, call);
}

void set_autostart(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  auto on = page_arg<bool>(call, "on");
  if (!on) return;
  if (*on) {
    shell::autostart_enable(app);
  } else {
    shell::autostart_disable(app);
  }
  reply_status(app, *shared, call);
}

void set_schedule(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  auto schedule = page_arg<std::string>(call, "schedule");
  if (!schedule) return;
  static constexpr std::string_view kSchedules[] = {"saved", "1", "5", "10", "manual"};
  if (std::find(std::begin(kSchedules), std::end(kSchedules), *schedule) != std::end(kSchedules)) {
    std::lock_guard lock(shared->state_mutex);
    shared->state.config.schedule = *schedule;
    shared->state.config.paused = false;
    shared->state.last_check = now_secs();
    save_settings(shared->state);
  }
  reply_status(app, *shared, call);
}

void set_search_keys(shell::App& app, shell::PageCall& call) {
  auto shared = obtain_shared(app, call);
  if (!shared) return;
  auto keys = page_arg<std::string>(call, "keys");
  if (!keys) return;
  auto checked = check_search_keys(*keys);
  if (const auto* refused = std::get_if<KeysRefused>(&checked)) {
    command_error_reply(call.reply, refused->message);
    return;
  }
  const std::string normal = std::get<std::string>(checked);
  const auto wanted = shell::parse_shortcut(normal);
  if (!wanted) {
    command_error_reply(call.reply, "That combination is not one this computer can use.");
    return;
  }
  shell::Shortcut in_force;
  bool on = true;
  {
    std::lock_guard lock(shared->state_mutex);
    in_force = build_search_shortcut(shared->state.config);
    on = shared->state.config.hotkey != false;
  }
  if (on && *wanted != in_force) {
    if (!shell::register_shortcut(app, *wanted)) {
      command_error_reply(call.reply,
                          "Another program is already using that combination. Choose another.");
      return;
    }
    if (shell::is_shortcut_registered(app, in_force)) shell::unregister_shortcut(app, in_force);
  }
  {
    std::lock_guard lock(shared->state_mutex);
    shared->state.config.hotkey_keys = normal;
    save_settings(shared->state);
  }
  reply_status(app, *shared, call);
}

void search_site(shell::App& app, shell::PageCall& call) {
  auto text = page_arg<std::string>(call, "text");
  if (!text) return;
  const std::string cleaned = clean_search_text(*text);
  if (!cleaned.empty()) {
    shell::open_url(app, site::site_base() + "/search?q=" + percent_encode(cleaned));
  }
  hide_search_window(app);
  reply_null(call);
}

void hide_search(shell::App& app, shell::PageCall& call) {
  hide_search_window(app);
  reply_null(call);
}

using QuickCommand = void (*)(shell::App&, shell::PageCall&);

const std::map<std::string, QuickCommand, std::less<>>& quick_commands() {
  static const std::map<std::string, QuickCommand, std::less<>> commands = {
      {"get_status", get_status},
      {"unlink", unlink},
      {"open_site", open_site},
      {"start_link", start_link},
      {"cancel_link", cancel_link},
      {"set_hotkey", set_hotkey},
      {"set_autostart", set_autostart},
      {"set_schedule", set_schedule},
      {"set_search_keys", set_search_keys},
      {"search_site", search_site},
      {"hide_search", hide_search},
  };
  return commands;
}

}  // namespace

void command_error_reply(shell::Reply& reply, const std::string& text) {
  reply.reject(text);
}

SharedHandle obtain_shared(shell::App& app, shell::PageCall& call) {
  auto managed = shell::managed(app);
  if (!managed) {
    command_error_reply(call.reply,
                        "state not managed for field `shared` on command `" + call.name + "`");
    return nullptr;
  }
  return std::static_pointer_cast<SharedState>(managed);
}

void reply_status(shell::App& app, SharedState& shared, shell::PageCall& call) {
  call.reply.resolve(write_status_json(build_status(app, shared)));
}

bool dispatch_command(shell::App& app, shell::PageCall& call) {
  if (is_slow_command(call.name)) {
    start_slow_command(app, std::move(call));
    return true;
  }
  const auto& commands = quick_commands();
  const auto found = commands.find(call.name);
  if (found == commands.end()) return false;
  found->second(app, call);
  return true;
}

}  // namespace vede
