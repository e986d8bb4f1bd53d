// The status record: built afresh from the state, the disk and the shell.
#include "main/status.h"

#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "build_config.h"
#include "main/search_keys.h"

namespace vede {

namespace {

// The path's last name component: "/" and a path ending in ".." have none;
// empty and "." components do not count.
std::optional<std::string> last_component(const std::string& path) {
  // Example: "/games/_forever_/" yields "games" and then "_forever_". The empty part after the
  // last slash is skipped, so the result is "_forever_". "a/./" gives "a", and "a/.." gives
  // nothing.
  std::string_view rest = path;
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

// The value of an environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one that is not valid UTF-8 are treated alike.
  if (!value || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void append_optional_number(std::string& out, const std::optional<std::uint64_t>& n) {
  out += n ? std::to_string(*n) : "null";
}

const char* boolean(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// A schedule found in kSchedules is kept as it is. A missing or unknown one falls back on the
// paused flag: "manual" when paused, else "saved".
std::string normalise_schedule(const Config& config) {
  if (config.schedule) {
    for (auto known : kSchedules)
      if (*config.schedule == known) return *config.schedule;
  }
  return config.paused ? "manual" : "saved";
}

// Only a schedule of digits, with an optional leading '+', has a next check. "+30" with last_check
// 1000 gives 1000 + 30 * 60 = 2800. "saved", "manual", "" and "0" give nullopt.
std::optional<std::uint64_t> next_check(const std::string& schedule, std::uint64_t last_check) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::string_view digits = schedule;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t minutes = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses a digit that would take minutes * 10 + d past the largest uint64.
    if (minutes > (kMax - d) / 10) return std::nullopt;
    minutes = minutes * 10 + d;
  }
  // Guards minutes * 60 and the final sum against overflow. Any overflow means no next check,
  // never a wrapped time.
  if (minutes == 0 || minutes > kMax / 60 || last_check > kMax - minutes * 60) return std::nullopt;
  return last_check + minutes * 60;
}

std::string pick_device_name(const std::optional<std::string>& device) {
  if (device) return *device;
  // COMPUTERNAME wins when set and valid; HOSTNAME is the fallback, then the empty string.
  std::string raw = env_text("COMPUTERNAME").value_or(env_text("HOSTNAME").value_or(""));
  std::string name;
  for (char c : raw) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view(" ._()-").find(c) != std::string_view::npos;
    if (!keep) continue;  // also every byte of a non-ASCII character
    name += c;
    // The 40-byte cap counts kept bytes before trimming, so leading spaces use up room.
    if (name.size() == 40) break;
  }
  // Of the kept characters only the space is white space.
  auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "My computer";
  // Example: "  Über-PC " loses both bytes of "Ü", leaving "  ber-PC ", which trims to "ber-PC".
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

namespace {
Status build_status_locked(shell::App& app, const AppState& s, const Seams& seams,
                           std::optional<SavedListing>& listing);
}  // namespace

Status build_status(shell::App& app, SharedState& shared, std::optional<SavedListing> listing) {
  // The listing is moved in and may be used up by the build.
  return shared.with(
      [&](const AppState& s) { return build_status_locked(app, s, shared.seams(), listing); });
}

namespace {

// The state mutex is held throughout.
Status build_status_locked(shell::App& app, const AppState& s, const Seams& seams,
                           std::optional<SavedListing>& listing) {
  const Config& c = s.config;
  Status st;
  if (c.folder) {
    st.flavour = last_component(*c.folder);
    // The folder may have been changed since the listing was made.
    st.files = listing && listing->folder == *c.folder ? std::move(listing->files)
                                                       : seams.list_saved_files(*c.folder);
    st.addon_version = wow::read_addon_version(*c.folder);
  }
  st.schedule = normalise_schedule(c);
  st.next_check = next_check(st.schedule, s.last_check);
  st.linked = s.upload_key.has_value();
  st.linking = s.linking;
  st.link_code = s.link_code;
  st.account_name = c.account_name;
  st.folder = c.folder;
  st.device = pick_device_name(c.device);
  st.autostart = shell::autostart_is_enabled(app).value_or(false);
  // An unset hotkey counts as enabled; only an explicit false turns it off.
  st.hotkey = c.hotkey != false;
  // A disabled shortcut is never reported as taken. An enabled one is taken when the shell does
  // not report it as registered.
  st.hotkey_taken = st.hotkey && !shell::is_shortcut_registered(app, build_search_shortcut(c));
  st.hotkey_keys = resolve_search_keys(c);
  st.last_sync = c.last_sync;
  st.last_message = c.last_message;
  st.error = s.error;
  st.version = build::kVersion;
  return st;
}

}  // namespace

// Compact JSON with a fixed key order. device, schedule, hotkey_keys and version are always
// strings, and the other optional texts and numbers may be null.
std::string write_status_json(const Status& st) {
  std::string out = "{";
  auto key = [&out](const char* name) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  key("linked");
  out += boolean(st.linked);
  key("linking");
  out += boolean(st.linking);
  key("link_code");
  base::append_json_string_or_null(out, st.link_code);
  key("account_name");
  base::append_json_string_or_null(out, st.account_name);
  key("device");
  base::append_json_string(out, st.device);
  key("folder");
  base::append_json_string_or_null(out, st.folder);
  key("flavour");
  base::append_json_string_or_null(out, st.flavour);
  key("files");
  out += '[';
  for (std::size_t i = 0; i < st.files.size(); ++i) {
    const auto& f = st.files[i];
    // Every file object except the first is preceded by a comma.
    out += i == 0 ? "{\"account\":" : ",{\"account\":";
    base::append_json_string(out, f.account);
    out += ",\"path\":";
    base::append_json_string(out, f.path);
    out += ",\"modified\":" + std::to_string(f.modified);
    out += ",\"size\":" + std::to_string(f.size) + "}";
  }
  out += ']';
  key("addon_version");
  base::append_json_string_or_null(out, st.addon_version);
  key("schedule");
  base::append_json_string(out, st.schedule);
  key("next_check");
  append_optional_number(out, st.next_check);
  key("autostart");
  out += boolean(st.autostart);
  key("hotkey");
  out += boolean(st.hotkey);
  key("hotkey_taken");
  out += boolean(st.hotkey_taken);
  key("hotkey_keys");
  base::append_json_string(out, st.hotkey_keys);
  key("last_sync");
  append_optional_number(out, st.last_sync);
  key("last_message");
  base::append_json_string_or_null(out, st.last_message);
  key("error");
  base::append_json_string_or_null(out, st.error);
  key("version");
  base::append_json_string(out, st.version);
  out += '}';
  return out;
}

void emit_status(shell::App& app, SharedState& shared, std::optional<SavedListing> listing) {
  // build_status releases the state mutex before the event goes out.
  std::string payload = write_status_json(build_status(app, shared, std::move(listing)));
  shell::emit_event(app, "status", payload);
}

}  // namespace vede
