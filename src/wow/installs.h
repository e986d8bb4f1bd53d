// Finding the game's install folders and putting them in order of preference.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wow/saved_files.h"

namespace wow {

struct GameInstall {
  std::string folder;   // the path as reached, invalid UTF-8 replaced by U+FFFD
  std::string flavour;  // the folder's own name, such as "_forever_"
  std::vector<SavedFile> files;
  std::optional<std::string> addon_version;
};

// Every install under the two search roots, without duplicates, in order.
std::vector<GameInstall> find_installs();
// The installs in or around a folder the user picked, in order.
std::vector<GameInstall> scan_for_installs(const std::string& folder);
std::optional<GameInstall> first_forever_install(std::vector<GameInstall> installs);
// True when `a` comes before `b`.
bool compare_installs(const GameInstall& a, const GameInstall& b);
// The blocking job of the find_game command: find_installs, unchanged.
std::vector<GameInstall> find_installs_job();

bool mentions_forever(std::string_view name);
bool is_game_folder(const std::string& path);
bool is_directory(const std::string& path);
std::string get_folder_name(const std::string& path);

namespace detail {
// find_installs with another first search root, so tests need not touch "/".
std::vector<GameInstall> find_installs_from(const std::string& first_root);
}  // namespace detail

}  // namespace wow
