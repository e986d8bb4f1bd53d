#include "wow/saved_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/files.h"
#include "base/utf8.h"
#include "wow/text.h"

namespace wow {
namespace {

constexpr std::string_view kAddon = "VarnokVivure";

}  // namespace

std::vector<SavedFile> list_saved_files(const std::string& folder) {
  std::vector<SavedFile> out;
  const std::string accounts = join_path(folder, {"WTF", "Account"});
  DIR* dir = ::opendir(accounts.c_str());
  if (!dir) return out;
  // readdir gives the order of the file system; an error ends the listing.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string below = join_path(name, {"SavedVariables", std::string(kAddon) + ".lua"});
    // From the open folder: the path above it is not walked again for each account.
    struct stat st {};
    if (::fstatat(::dirfd(dir), below.c_str(), &st, 0) != 0) continue;
    const std::string path = join_path(accounts, {below});
    if (st.st_mtim.tv_sec < 0) continue;  // before 1970
    out.push_back(SavedFile{base::lossy_utf8(name), base::lossy_utf8(path),
                            static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                            static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  std::stable_sort(out.begin(), out.end(), compare_saved_files);
  return out;
}

bool compare_saved_files(const SavedFile& a, const SavedFile& b) {
  return a.modified > b.modified;
}

std::optional<std::string> read_addon_version(const std::string& folder) {
  const auto text = base::read_whole_file(
      join_path(folder, {"Interface", "AddOns", kAddon, std::string(kAddon) + ".toc"}),
      kMaxTocBytes);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  constexpr std::string_view kKey = "## Version:";
  std::string_view rest = *text;
  for (;;) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kKey))
      return std::string(base::trim_white_space(line.substr(kKey.size())));
    if (lf == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(lf + 1);
  }
}

std::string sync_app_lua_path(const std::string& folder) {
  return join_path(folder, {"Interface", "AddOns", kAddon, "SyncApp.lua"});
}

namespace {

// The number at the start of `segment` after white space; `read` is set to the
// bytes of white space and digits there, all of the digits, also those of a
// number too large.
std::optional<std::uint64_t> leading_number(std::string_view segment, std::size_t& read) {
  const std::size_t size = segment.size();
  segment = base::trim_white_space_start(segment);
  read = size - segment.size();
  std::uint64_t value = 0;
  bool too_large = false;
  std::size_t digits = 0;
  for (const char ch : segment) {
    if (ch < '0' || ch > '9') break;
    const auto d = static_cast<std::uint64_t>(ch - '0');
    too_large = too_large || value > (UINT64_MAX - d) / 10;
    if (!too_large) value = value * 10 + d;
    ++digits;
  }
  read += digits;
  if (digits == 0 || too_large) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_number_after(const std::string& text, const std::string& key) {
  const auto first = text.find(key);
  if (first == std::string::npos) return std::nullopt;
  const auto start = first + key.size();
  // The key's next occurrence ends the segment. It can change the number only
  // when it starts inside what was read, so only there is it looked for, not
  // through the rest of a file that may hold a large prices table.
  std::size_t read = 0;
  auto value = leading_number(std::string_view(text).substr(start), read);
  const std::size_t next = std::string_view(text).substr(start, read + key.size()).find(key);
  if (next != std::string_view::npos && next < read)
    value = leading_number(std::string_view(text).substr(start, next), read);
  return value;
}

}  // namespace wow
