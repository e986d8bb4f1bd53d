/*
 * Serves the page commands through one table: dispatch_command finds a row by name, runs
 * main-thread rows at once and moves the call of a task row into a spawned task. run_row then
 * obtains the shared state and the page argument in that order, rejecting on the first failure,
 * and passes them to the row's body. The body's Answer is sent by send_answer: an error rejects,
 * JSON text resolves, and no text leaves the reply to the body, which keeps a copy of it in its
 * input.
 */
#include "main/commands.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "main/keyring.h"
#include "main/linking.h"
#include "main/search_keys.h"
#include "main/settings.h"
#include "main/site_pages.h"
#include "main/slow_commands.h"
#include "main/status.h"
#include "main/windows.h"
#include "site/http.h"

namespace vede {

namespace {

constexpr std::size_t kSearchTextLimit = 80;

// ---- obtaining parameters, in the shell's words when one is missing ------------

base::Result<SharedHandle> obtain_shared(shell::App& app, const shell::PageCall& call) {
  auto managed = shell::managed(app);
  if (!managed) {
    return base::fail("state not managed for field `shared` on command `" + call.name + "`");
  }
  return std::static_pointer_cast<SharedState>(managed);
}

template <typename T>
base::Result<T> read_arg(const shell::PageCall& call, const std::string& key) {
  const std::string prefix = "invalid args `" + key + "` for command `" + call.name + "`: ";
  // Args that are no object or that lack the key are rejected; a value of the wrong JSON type
  // makes get throw, and its message becomes the rejection text.
  if (!call.args.is_object() || !call.args.contains(key)) {
    return base::fail(prefix + "command " + call.name + " missing required key " + key);
  }
  try {
    return call.args.at(key).get<T>();
  } catch (const nlohmann::json::exception& e) {
    return base::fail(prefix + e.what());
  }
}

// The page argument read as its JSON type.
base::Result<CommandArg> obtain_arg(const PageArg& arg, const shell::PageCall& call) {
  const std::string key(arg.key);
  // Only Boolean is read as bool; every other type is read as a string.
  if (arg.type == ArgType::Boolean) {
    auto value = read_arg<bool>(call, key);
    if (!value) return base::fail(value.error());
    return CommandArg{*value};
  }
  auto value = read_arg<std::string>(call, key);
  if (!value) return base::fail(value.error());
  return CommandArg{std::move(*value)};
}

// ---- search_site's text -------------------------------------------------------

bool is_control(char32_t c) {
  // C0 controls, DEL and C1 controls. Tab, newline and U+0085 fall in here, so they are dropped
  // before the white-space test and do not separate words: a, tab, b becomes ab.
  return c < 32 || (c >= 127 && c <= 159);
}

// Control characters dropped, the words joined by one space, at most 80
// characters.
std::string clean_search_text(const std::string& raw) {
  // Repairing first means decode_utf8_at never meets an ill-formed sequence below.
  const std::string text = base::lossy_utf8(raw);
  std::string joined;
  std::size_t chars = 0;
  bool gap = false;
  for (std::size_t i = 0, len = 0; i < text.size() && chars < kSearchTextLimit; i += len) {
    const char32_t c = base::decode_utf8_at(text, i, len);
    if (is_control(c)) continue;
    if (base::is_white_space(c)) {
      // A gap is remembered only after a kept character, and the space is written only before the
      // next one, so leading and trailing white space leave nothing: "  foo   bar " gives "foo
      // bar".
      gap = chars > 0;
      continue;
    }
    if (gap) {
      joined += ' ';
      gap = false;
      // The joining space counts toward the 80 characters.
      if (++chars == kSearchTextLimit) break;
    }
    // Copies the character's own bytes, so the limit counts code points, not bytes.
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
      // High nibble then low: a space becomes %20, and é (C3 A9) becomes %C3%A9.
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

Answer get_status(CommandInput& in) {
  return status_answer(in);
}

Answer unlink(CommandInput& in) {
  in.shared->with([&](AppState& s) {
    s.upload_key.reset();
    s.config.account_name.reset();
    s.config.uploaded.clear();
    // The stored key is deleted only when its entry opens, and the outcome is discarded; the
    // settings are saved either way.
    if (auto entry = open_key_entry(in.app)) (void)shell::delete_key(in.app, *entry);
    save_settings(s);
  });
  return status_answer(in);
}

Answer open_site(CommandInput& in) {
  open_site_page(in.app, in.text());
  return null_answer();
}

Answer start_link(CommandInput& in) {
  start_linking(in.app, in.shared, in.flag());
  return null_answer();
}

Answer cancel_link(CommandInput& in) {
  // Only sets the atomic flag and replies; nothing here waits for linking to stop.
  in.shared->cancel_linking.store(true);
  return null_answer();
}

Answer set_hotkey(CommandInput& in) {
  const bool on = in.flag();
  const shell::Shortcut shortcut = in.shared->with([on](AppState& s) {
    s.config.hotkey = on;
    save_settings(s);
    return build_search_shortcut(s.config);
  });
  // Registering or unregistering only when the held state differs keeps repeated calls from
  // registering twice.
  const bool held = shell::is_shortcut_registered(in.app, shortcut);
  if (on && !held) shell::register_shortcut(in.app, shortcut);
  if (!on && held) shell::unregister_shortcut(in.app, shortcut);
  return status_answer(in);
}

Answer set_autostart(CommandInput& in) {
  if (in.flag()) {
    shell::autostart_enable(in.app);
  } else {
    shell::autostart_disable(in.app);
  }
  return status_answer(in);
}

Answer set_schedule(CommandInput& in) {
  const std::string& schedule = in.text();
  // An unknown schedule changes nothing yet still gets the status; a known one also clears paused
  // and sets last_check to now.
  if (std::find(kSchedules.begin(), kSchedules.end(), schedule) != kSchedules.end()) {
    in.shared->with([&](AppState& s) {
      s.config.schedule = schedule;
      s.config.paused = false;
      s.last_check = in.shared->seams().now();
      save_settings(s);
    });
  }
  return status_answer(in);
}

Answer set_search_keys(CommandInput& in) {
  auto checked = check_search_keys(in.text());
  if (!checked) return base::fail(checked.error());
  const std::string normal = *checked;
  const auto wanted = shell::parse_shortcut(normal);
  if (!wanted) return base::fail("That combination is not one this computer can use.");
  const auto [in_force, on] = in.shared->with([](AppState& s) {
    // Any hotkey setting but false counts as on.
    return std::pair{build_search_shortcut(s.config), s.config.hotkey != false};
  });
  // With the hotkey on and a new combination, the new one is registered before the old is dropped.
  // On failure the old one stays in force and the settings keep the old keys.
  if (on && *wanted != in_force) {
    if (!shell::register_shortcut(in.app, *wanted)) {
      return base::fail("Another program is already using that combination. Choose another.");
    }
    if (shell::is_shortcut_registered(in.app, in_force)) {
      shell::unregister_shortcut(in.app, in_force);
    }
  }
  in.shared->with([&](AppState& s) {
    s.config.hotkey_keys = normal;
    save_settings(s);
  });
  return status_answer(in);
}

Answer search_site(CommandInput& in) {
  const std::string cleaned = clean_search_text(in.text());
  // Empty cleaned text opens nothing, yet the search window is still hidden.
  if (!cleaned.empty()) {
    shell::open_url(in.app, site::site_base() + "/search?q=" + percent_encode(cleaned),
                    shell::OpenerVerdict::Ignore);
  }
  hide_search_window(in.app);
  return null_answer();
}

Answer hide_search(CommandInput& in) {
  hide_search_window(in.app);
  return null_answer();
}

// ---- the table and the dispatcher --------------------------------------------------

constexpr PageArg boolean_arg(std::string_view key) {
  return {key, ArgType::Boolean};
}
constexpr PageArg text_arg(std::string_view key) {
  return {key, ArgType::Text};
}

constexpr bool kShared = true;
constexpr bool kNoShared = false;
constexpr std::nullopt_t kNoArg = std::nullopt;
constexpr RunsOn kMain = RunsOn::MainThread;
constexpr RunsOn kTask = RunsOn::Task;

// Names are matched exactly; kTask rows run on a spawned task, the others on the calling thread.
constexpr CommandRow kCommands[] = {
    {"get_status", kShared, kNoArg, kMain, get_status},
    {"latest_addon", kNoShared, kNoArg, kTask, latest_addon},
    {"choose_folder", kShared, kNoArg, kTask, choose_folder},
    {"find_game", kShared, kNoArg, kTask, find_game},
    {"install_addon", kShared, kNoArg, kTask, install_addon},
    {"sync_now", kShared, kNoArg, kTask, sync_now},
    {"start_link", kShared, boolean_arg("withCode"), kMain, start_link},
    {"cancel_link", kShared, kNoArg, kMain, cancel_link},
    {"unlink", kShared, kNoArg, kMain, unlink},
    {"open_site", kNoShared, text_arg("page"), kMain, open_site},
    {"set_autostart", kShared, boolean_arg("on"), kMain, set_autostart},
    {"set_hotkey", kShared, boolean_arg("on"), kMain, set_hotkey},
    {"set_schedule", kShared, text_arg("schedule"), kMain, set_schedule},
    {"set_search_keys", kShared, text_arg("keys"), kMain, set_search_keys},
    {"search_site", kNoShared, text_arg("text"), kMain, search_site},
    {"hide_search", kNoShared, kNoArg, kMain, hide_search},
};

const CommandRow* find_row(const std::string& name) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandRow& row) { return row.name == name; });
  // A linear search; with duplicate names the first row wins.
  return found == std::end(kCommands) ? nullptr : found;
}

// Obtains the parameters, the shared state first, then runs the body and sends
// its one reply or rejection.
void run_row(const CommandRow& row, shell::App& app, shell::PageCall& call) {
  // The reply is stored in the input so a body that answers later can send through it.
  CommandInput in{app, nullptr, {}, call.reply};
  if (row.needs_shared) {
    auto shared = obtain_shared(app, call);
    if (!shared) return command_error_reply(call.reply, shared.error());
    in.shared = std::move(*shared);
  }
  if (row.arg) {
    auto arg = obtain_arg(*row.arg, call);
    if (!arg) return command_error_reply(call.reply, arg.error());
    in.arg = std::move(*arg);
  }
  send_answer(call.reply, row.body(in));
}

}  // namespace

std::span<const CommandRow> command_table() {
  return kCommands;
}

bool dispatch_command(shell::App& app, shell::PageCall& call) {
  const CommandRow* row = find_row(call.name);
  // False leaves a name outside the table to the shell.
  if (!row) return false;
  if (row->runs_on == RunsOn::MainThread) {
    run_row(*row, app, call);
    return true;
  }
  // The task owns the whole call; it obtains the parameters itself.
  auto owned = std::make_shared<shell::PageCall>(std::move(call));
  // The lambda holds the call through the shared pointer, but holds app by reference, not as a
  // copy.
  shell::spawn_task(app, [&app, row, owned] { run_row(*row, app, *owned); });
  return true;
}

void command_error_reply(shell::Reply& reply, const std::string& text) {
  reply.reject(text);
}

void send_answer(shell::Reply& reply, const Answer& answer) {
  // Three cases: an error rejects, text resolves with that JSON, and an empty optional sends
  // nothing.
  if (!answer) {
    command_error_reply(reply, answer.error());
  } else if (*answer) {
    reply.resolve(**answer);
  }
}

Answer status_answer(CommandInput& in) {
  // Built fresh on each call from the app and the shared state.
  return std::optional<std::string>(write_status_json(build_status(in.app, *in.shared)));
}

Answer null_answer() {
  return std::optional<std::string>("null");
}

Answer answer_later() {
  // An empty optional, which send_answer leaves unsent.
  return std::optional<std::string>();
}

}  // namespace vede
