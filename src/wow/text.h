// Text helpers shared by the game-file functions: Unicode white space and path
// joining.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "site/utf8.h"

namespace wow {

// Paths and texts from outside become UTF-8 the one way the site client does.
using site::is_valid_utf8;
using site::lossy_utf8;

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes Unicode white space at the start, or at both ends. Decoding stops at
// the first invalid byte, which is kept.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Joins components onto a folder with "/"; no second "/" after a folder that
// already ends with one, and no leading "/" for an empty folder.
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> parts);

// The components of a "/"-separated path: "/" first for an absolute path, then
// the names; empty components and every "." but a leading one are dropped.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace wow
