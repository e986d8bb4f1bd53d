// Builds game folders, saved-variables files and times inside a temporary folder;
// compares what an addon install answered.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "support/temp_dir.h"

namespace wow_test {

namespace fs = std::filesystem;

using Result = std::variant<std::uint64_t, std::string>;

// An addon install's answer as one comparable value: the count, or the failure text.
inline Result outcome(const base::Result<std::uint64_t>& r) {
  return r ? Result(*r) : Result(r.error());
}

inline void set_mtime(const fs::path& path, std::time_t sec, long nsec = 0) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error(std::string("utimensat: ") + std::strerror(errno));
}

inline fs::path saved_file_path(const fs::path& game, const std::string& account) {
  return game / "WTF" / "Account" / account / "SavedVariables" / "VarnokVivure.lua";
}

// A saved-variables file for `account` with the given contents and time.
inline fs::path add_saved_file(const fs::path& game, const std::string& account,
                               const std::string& contents = "x", std::time_t mtime = 1000) {
  const fs::path p = saved_file_path(game, account);
  testing_support::write_file(p, contents);
  set_mtime(p, mtime);
  return p;
}

inline fs::path toc_path(const fs::path& game) {
  return game / "Interface" / "AddOns" / "VarnokVivure" / "VarnokVivure.toc";
}

// A game folder: `WTF` (or `Interface` when `wtf` is false) as a directory.
inline fs::path make_game_folder(const fs::path& game, bool wtf = true) {
  fs::create_directories(game / (wtf ? "WTF" : "Interface"));
  return game;
}

// The order in which the file system lists a folder.
inline std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

}  // namespace wow_test
