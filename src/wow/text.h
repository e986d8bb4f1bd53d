// Path joining and splitting for the game-file functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace wow {

// Joins components onto a folder with "/"; no second "/" after a folder that
// already ends with one, and no leading "/" for an empty folder.
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> parts);

// The components of a "/"-separated path: "/" first for an absolute path, then
// the names; empty components and every "." but a leading one are dropped.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace wow
