// settings.json: a strict reader (any doubt gives the defaults) and a writer of
// one fixed layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "main/state.h"

namespace vede {

std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::uint64_t now_secs() {
  return secs_since_epoch(std::chrono::system_clock::now());
}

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

// SAX reader for the top-level object. Depth 1 is the object's members; a
// known field's value must have its type; an unknown key's value is skipped
// whole; depth 2 inside `uploaded` holds its string entries.
class SettingsReader {
 public:
  using json = nlohmann::json;
  Config config;

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool v) {
    bool_value_ = v;
    return scalar(Kind::Bool);
  }
  bool number_integer(json::number_integer_t) { return scalar(Kind::Other); }  // negative
  bool number_unsigned(json::number_unsigned_t v) {
    number_value_ = v;
    return scalar(Kind::Unsigned);
  }
  bool number_float(json::number_float_t, const std::string&) { return scalar(Kind::Other); }
  bool string(std::string& v) {
    string_value_ = &v;
    return scalar(Kind::String);
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (depth_ == 0) return ++depth_, true;
    if (depth_ == 1 && field_ == Field::Uploaded) {
      in_uploaded_ = true;
      return ++depth_, true;
    }
    return start_nested();
  }
  bool start_array(std::size_t) { return depth_ > 0 && start_nested(); }
  bool end_object() { return end_nested(); }
  bool end_array() { return end_nested(); }

  bool key(std::string& k) {
    if (depth_ == 1) {
      field_ = field_named(k);
      if (field_ == Field::Unknown) return true;
      auto& seen = seen_[static_cast<std::size_t>(field_)];
      if (seen) return false;  // a field given twice
      seen = true;
    } else if (in_uploaded_ && depth_ == 2) {
      uploaded_key_ = k;
    }
    return true;
  }

  // Set when the parser refused a number beyond a double's range inside a
  // skipped value: valid JSON, so the caller reads again without it.
  std::optional<std::pair<std::size_t, std::size_t>> overflow;  // [start, end)

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    bool skipping = depth_ == 1 ? field_ == Field::Unknown : depth_ >= 2 && !in_uploaded_;
    if (e.id == 406 && skipping && token.size() <= position)
      overflow.emplace(position - token.size(), position);
    return false;
  }

 private:
  enum class Kind { Null, Bool, Unsigned, String, Other };

  bool start_nested() {
    // Only an unknown key's value may nest (and everything inside it).
    if (depth_ == 1 ? field_ != Field::Unknown : depth_ < 2 || in_uploaded_) return false;
    ++depth_;
    return true;
  }

  bool end_nested() {
    if (--depth_ == 1) in_uploaded_ = false;
    return true;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // the file is not an object
    if (depth_ >= 2) {
      if (!in_uploaded_) return true;  // inside a skipped value
      if (kind != Kind::String) return false;
      config.uploaded[uploaded_key_] = std::move(*string_value_);
      return true;
    }
    switch (field_) {
      case Field::Unknown:
        return true;
      case Field::Paused:
        if (kind != Kind::Bool) return false;
        config.paused = bool_value_;
        return true;
      case Field::Hotkey:
        if (kind == Kind::Null) return true;
        if (kind != Kind::Bool) return false;
        config.hotkey = bool_value_;
        return true;
      case Field::LastSync:
        if (kind == Kind::Null) return true;
        if (kind != Kind::Unsigned) return false;
        config.last_sync = number_value_;
        return true;
      case Field::Uploaded:
        return false;  // must be an object
      default:
        return optional_text(kind, text_field());
    }
  }

  std::optional<std::string>& text_field() {
    switch (field_) {
      case Field::Folder:
        return config.folder;
      case Field::AccountName:
        return config.account_name;
      case Field::Device:
        return config.device;
      case Field::Schedule:
        return config.schedule;
      case Field::LastMessage:
        return config.last_message;
      default:
        return config.hotkey_keys;
    }
  }

  bool optional_text(Kind kind, std::optional<std::string>& target) {
    if (kind == Kind::Null) return true;
    if (kind != Kind::String) return false;
    target = std::move(*string_value_);
    return true;
  }

  int depth_ = 0;
  bool in_uploaded_ = false;
  Field field_ = Field::Unknown;
  std::array<bool, kFieldNames.size()> seen_{};
  std::string uploaded_key_;
  bool bool_value_ = false;
  std::uint64_t number_value_ = 0;
  std::string* string_value_ = nullptr;
};

bool read_whole_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return n == 0;
}

// Writes the whole text to a new file beside `path` and renames it into place,
// so a crash or a full disk never leaves a cut-off settings file.
// Gives the new file's status, or nothing when the file was not replaced.
std::optional<struct stat> replace_file(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  const char* data = text.data();
  std::size_t left = text.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  // After the fsync: nothing more changes the file's time.
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return st;
}

}  // namespace

void append_json_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs that need no escape go in whole: the settings and the status are
  // written on every quiet tick, and almost nothing in them needs one.
  auto plain = [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
  };
  for (auto it = text.begin(); it != text.end();) {
    const auto run_end = std::find_if_not(it, text.end(), plain);
    out.append(it, run_end);
    if (run_end == text.end()) break;
    it = run_end + 1;
    const char c = *run_end;
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

Config load_settings(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text)) return {};
  // The JSON reader would skip a byte-order mark; the file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  // Bounds the rereading when skipped values hold many overflowing numbers.
  constexpr int kOverflowRetries = 64;
  for (int attempt = 0; attempt <= kOverflowRetries; ++attempt) {
    SettingsReader reader;
    // Strict: one value and nothing but white space after it. The reader also
    // refuses bytes that are not UTF-8.
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &reader))
      return std::move(reader.config);
    if (!reader.overflow) return {};
    auto [start, end] = *reader.overflow;
    text.replace(start, end - start, "0");
  }
  return {};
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
  append_json_string_or_null(out, c.folder);
  key("account_name");
  append_json_string_or_null(out, c.account_name);
  key("device");
  append_json_string_or_null(out, c.device);
  key("paused");
  out += c.paused ? "true" : "false";
  key("schedule");
  append_json_string_or_null(out, c.schedule);
  key("uploaded");
  if (c.uploaded.empty()) {
    out += "{}";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [file, signature] : c.uploaded) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      append_json_string(out, file);
      out += ": ";
      append_json_string(out, signature);
    }
    out += "\n  }";
  }
  key("last_sync");
  out += c.last_sync ? std::to_string(*c.last_sync) : "null";
  key("last_message");
  append_json_string_or_null(out, c.last_message);
  key("hotkey");
  out += c.hotkey ? (*c.hotkey ? "true" : "false") : "null";
  key("hotkey_keys");
  append_json_string_or_null(out, c.hotkey_keys);
  out += "\n}";
  return out;
}

namespace {

// The file this process last wrote, as it stood right after the write.
struct WrittenFile {
  std::string path;
  std::string text;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

struct LastWritten {
  std::mutex mutex;
  std::optional<WrittenFile> file;
};

// Left alive on purpose: detached threads may still save while the process ends.
LastWritten& last_written() {
  static auto* last = new LastWritten;
  return *last;
}

bool is_the_file(const struct stat& st, const WrittenFile& file) {
  return S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode &&
         st.st_size == file.size && st.st_mtim.tv_sec == file.modified.tv_sec &&
         st.st_mtim.tv_nsec == file.modified.tv_nsec;
}

}  // namespace

void save_settings(const AppState& state) {
  std::string text = settings_text(state.config);
  LastWritten& last = last_written();
  std::lock_guard lock(last.mutex);
  // Rewriting the same bytes gives a reader nothing new, while the schedule
  // "saved" would otherwise write and fsync every 10 seconds. The file must
  // still be the one written then: one changed, replaced or removed since is
  // written again.
  struct stat st {};
  if (last.file && last.file->path == state.settings_path && last.file->text == text &&
      ::lstat(state.settings_path.c_str(), &st) == 0 && is_the_file(st, *last.file))
    return;

  std::error_code ec;
  auto folder = std::filesystem::path(state.settings_path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  auto written = replace_file(state.settings_path, text);
  if (!written) {
    // What is at the path now is unknown.
    last.file.reset();
    return;
  }
  last.file = WrittenFile{state.settings_path, std::move(text),  written->st_dev,
                          written->st_ino,     written->st_size, written->st_mtim};
}

}  // namespace vede
