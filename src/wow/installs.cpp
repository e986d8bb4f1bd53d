/*
 * Finds game install folders and puts them in order of preference. scan_for_installs first walks
 * up from a folder to a qualifying game folder; failing that, it keeps the qualifying game folders
 * directly inside it and turns each path into a GameInstall with its saved files and addon
 * version. A folder qualifies when its name starts with "_" or contains "forever" in any case. It
 * is a game folder when it holds a WTF or Interface directory.
 */
#include "wow/installs.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/utf8.h"
#include "wow/text.h"

namespace wow {
namespace {

// The folder itself plus four ancestors are tried, so a pick up to four levels inside an install
// still finds it.
constexpr int kWalkFolders = 5;

// The full Unicode lower-case mapping (glib), not only ASCII. glib wants valid
// UTF-8, so any other bytes become U+FFFD first.
std::string lower_case(std::string_view text) {
  const std::string valid = base::lossy_utf8(text);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// The last component as raw bytes; empty for "/", "" and a path ending in "..".
std::string_view last_name(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.empty()) return {};
  const auto last = parts.back();
  if (last == "/" || last == "." || last == "..") return {};
  return last;
}

bool qualifies(const std::string& name) {
  return name.starts_with('_') || mentions_forever(name);
}

GameInstall make_install(const std::string& path) {
  return GameInstall{base::lossy_utf8(path), get_folder_name(path), list_saved_files(path),
                     read_addon_version(path)};
}

// Stable, so installs that compare equal keep the order they were found in: readdir order within a
// root, root order across roots.
std::vector<GameInstall> sorted(std::vector<GameInstall> installs) {
  std::stable_sort(installs.begin(), installs.end(), compare_installs);
  return installs;
}

// The first qualifying game folder among the folder and its four nearest
// ancestors.
std::optional<std::string> walk_up(const std::string& folder) {
  // Ancestors are rebuilt from the components, so "/a//b/" climbs to "/a" and then "/"; ".." stays
  // a plain name and is not resolved.
  auto parts = path_components(folder);
  std::string current = folder;
  for (int i = 0; i < kWalkFolders; ++i) {
    if (qualifies(get_folder_name(current)) && is_game_folder(current)) return current;
    // The parent; the root and an emptied relative path have none worth a look,
    // since an empty name never qualifies.
    if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) break;
    parts.pop_back();
    current.clear();
    for (const auto part : parts) {
      if (!current.empty() && current != "/") current += '/';
      current += part;
    }
  }
  return std::nullopt;
}

// Equal when the components match, so doubled or trailing slashes do not matter; links are not
// followed.
bool same_path(const std::string& a, const std::string& b) {
  return path_components(a) == path_components(b);
}

}  // namespace

bool mentions_forever(std::string_view name) {
  return lower_case(name).find("forever") != std::string::npos;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder; a failed stat gives
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_game_folder(const std::string& path) {
  return is_directory(join_path(path, {"WTF"})) || is_directory(join_path(path, {"Interface"}));
}

std::string get_folder_name(const std::string& path) {
  return base::lossy_utf8(last_name(path));
}

bool compare_installs(const GameInstall& a, const GameInstall& b) {
  // Forever flavours first, then installs with saved files, then those with an addon version;
  // installs equal on all three compare false both ways.
  const bool fa = mentions_forever(a.flavour), fb = mentions_forever(b.flavour);
  if (fa != fb) return fa;
  const bool sa = !a.files.empty(), sb = !b.files.empty();
  if (sa != sb) return sa;
  return a.addon_version.has_value() && !b.addon_version.has_value();
}

std::vector<GameInstall> scan_for_installs(const std::string& folder) {
  // A folder that is, or lies inside, a qualifying game folder gives just that one install,
  // without its siblings.
  if (const auto found = walk_up(folder)) return {make_install(*found)};
  std::vector<GameInstall> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  std::vector<std::string> kept;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = join_path(folder, {name});
    if (is_directory(path) && qualifies(base::lossy_utf8(name)) && is_game_folder(path))
      kept.push_back(path);
  }
  ::closedir(dir);
  for (const auto& path : kept) out.push_back(make_install(path));
  return sorted(std::move(out));
}

std::optional<GameInstall> first_forever_install(std::vector<GameInstall> installs) {
  for (auto& install : installs) {
    if (mentions_forever(install.flavour)) return std::move(install);
  }
  return std::nullopt;
}

std::vector<GameInstall> find_installs() {
  return detail::find_installs_from("/Applications/World of Warcraft");
}

std::vector<GameInstall> find_installs_job() {
  return find_installs();
}

namespace detail {

std::vector<GameInstall> find_installs_from(const std::string& first_root) {
  std::vector<std::string> roots{first_root};
  if (const char* home = std::getenv("HOME")) {
    roots.push_back(join_path(home, {"Applications", "World of Warcraft"}));
  }
  std::erase_if(roots, [](const std::string& r) { return !is_directory(r); });
  // Both roots can name one folder, as when HOME is "/", which joins to "/Applications/World of
  // Warcraft".
  if (roots.size() == 2 && same_path(roots[0], roots[1])) roots.pop_back();

  std::vector<GameInstall> out;
  std::set<std::string> seen;
  for (const auto& root : roots) {
    for (auto& install : scan_for_installs(root)) {
      // Paths equal after lower-casing count as one, and the copy from the earlier root is kept.
      if (seen.insert(lower_case(install.folder)).second) out.push_back(std::move(install));
    }
  }
  return sorted(std::move(out));
}

}  // namespace detail

}  // namespace wow
