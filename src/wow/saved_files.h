// The addon's saved-variables files, its installed version and file paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wow {

struct SavedFile {
  std::string account;
  std::string path;
  std::uint64_t modified = 0;  // seconds since the Unix epoch
  std::uint64_t size = 0;
};

// Newest first; never fails (an unreadable folder gives an empty list).
std::vector<SavedFile> list_saved_files(const std::string& folder);
bool compare_saved_files(const SavedFile& a, const SavedFile& b);
// The most the addon's version file may hold: a real one lists its files in a
// few KiB. A larger file gives no version, as an unreadable one does.
inline constexpr std::size_t kMaxTocBytes = 1 << 20;
std::optional<std::string> read_addon_version(const std::string& folder);
std::string sync_app_lua_path(const std::string& folder);
std::optional<std::uint64_t> parse_number_after(const std::string& text, const std::string& key);

}  // namespace wow
