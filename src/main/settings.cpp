#include "main/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "main/state.h"

namespace vede {

namespace {

enum class Field {
  Folder,
  AccountName,
  Device,
  Paused,
  Schedule,
  Uploaded,
  LastSync,
  LastMessage,
  Hotkey,
  HotkeyKeys,
  Unknown,
};

constexpr std::array<const char*, 10> kFieldNames = {
    "folder",   "account_name", "device",       "paused", "schedule",
    "uploaded", "last_sync",    "last_message", "hotkey", "hotkey_keys",
};

Field field_named(const std::string& key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (key == kFieldNames[i]) return static_cast<Field>(i);
  return Field::Unknown;
}

// Reads the settings object; false (and the defaults) at the first doubt.
bool read_settings(base::JsonReader& r, Config& config) {
  using Kind = base::JsonReader::Kind;
  std::array<bool, kFieldNames.size()> seen{};
  auto optional_text = [&r](std::optional<std::string>& target) {
    if (r.next() == Kind::null) return r.read_null();
    return r.read_string(target.emplace());
  };
  return r.read_object([&](const base::JsonKey& key) {
    Field field = key.valid ? field_named(key.text) : Field::Unknown;
    if (field == Field::Unknown) return r.skip_value();
    auto& was_seen = seen[static_cast<std::size_t>(field)];
    if (was_seen) return r.fail("a field given twice");
    was_seen = true;
    switch (field) {
      case Field::Folder:
        return optional_text(config.folder);
      case Field::AccountName:
        return optional_text(config.account_name);
      case Field::Device:
        return optional_text(config.device);
      case Field::Schedule:
        return optional_text(config.schedule);
      case Field::LastMessage:
        return optional_text(config.last_message);
      case Field::HotkeyKeys:
        return optional_text(config.hotkey_keys);
      case Field::Paused:
        return r.read_bool(config.paused);
      case Field::Hotkey:
        if (r.next() == Kind::null) return r.read_null();
        return r.read_bool(config.hotkey.emplace());
      case Field::LastSync:
        if (r.next() == Kind::null) return r.read_null();
        return r.read_unsigned(config.last_sync.emplace());
      case Field::Uploaded:
        return r.read_object([&](const base::JsonKey& file) {
          if (!file.valid) return r.fail("a path that is no text");
          // A path given twice keeps its last value.
          return r.read_string(config.uploaded[file.text]);
        });
      case Field::Unknown:
        break;
    }
    return false;
  });
}

}  // namespace

Config load_settings(const std::string& path) {
  // A FIFO or a device in the file's place gives the defaults, never a hang;
  // so does a file too large to be settings, never a start that runs out of memory.
  auto text = base::read_whole_file(path, kMaxSettingsBytes);
  if (!text) return {};
  base::JsonReader reader(*text);
  Config config;
  if (!read_settings(reader, config) || !reader.finish()) return {};
  return config;
}

std::string settings_text(const Config& c) {
  std::string out = "{";
  auto key = [&out](const char* name) {
    if (out.size() > 1) out += ',';
    out += "\n  \"";
    out += name;
    out += "\": ";
  };
  key("folder");
  base::append_json_string_or_null(out, c.folder);
  key("account_name");
  base::append_json_string_or_null(out, c.account_name);
  key("device");
  base::append_json_string_or_null(out, c.device);
  key("paused");
  out += c.paused ? "true" : "false";
  key("schedule");
  base::append_json_string_or_null(out, c.schedule);
  key("uploaded");
  if (c.uploaded.empty()) {
    out += "{}";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [file, signature] : c.uploaded) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      base::append_json_string(out, file);
      out += ": ";
      base::append_json_string(out, signature);
    }
    out += "\n  }";
  }
  key("last_sync");
  out += c.last_sync ? std::to_string(*c.last_sync) : "null";
  key("last_message");
  base::append_json_string_or_null(out, c.last_message);
  key("hotkey");
  out += c.hotkey ? (*c.hotkey ? "true" : "false") : "null";
  key("hotkey_keys");
  base::append_json_string_or_null(out, c.hotkey_keys);
  out += "\n}";
  return out;
}

// The file as it stood right after the write.
struct WrittenSettings {
  std::string path;
  std::string text;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

namespace {

bool is_the_file(const struct stat& st, const WrittenSettings& file) {
  return S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode &&
         st.st_size == file.size && st.st_mtim.tv_sec == file.modified.tv_sec &&
         st.st_mtim.tv_nsec == file.modified.tv_nsec;
}

}  // namespace

void save_settings(AppState& state) {
  std::string text = settings_text(state.config);
  const auto& last = state.settings_written;
  // Rewriting the same bytes gives a reader nothing new, while the schedule
  // "saved" would otherwise write and fsync every 10 seconds. The file must
  // still be the one written then (through a link, the file it leads to): one
  // changed, replaced or removed since is written again.
  struct stat st {};
  if (last && last->path == state.settings_path && last->text == text &&
      ::stat(state.settings_path.c_str(), &st) == 0 && is_the_file(st, *last))
    return;

  std::error_code ec;
  auto folder = std::filesystem::path(state.settings_path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  // Renamed into place, so a crash or a full disk never leaves a cut-off file.
  auto written = base::replace_file(state.settings_path, text);
  if (!written) {
    // What is at the path now is unknown.
    state.settings_written.reset();
    return;
  }
  state.settings_written = std::make_shared<const WrittenSettings>(
      WrittenSettings{state.settings_path, std::move(text), written->st_dev, written->st_ino,
                      written->st_size, written->st_mtim});
}

}  // namespace vede
