/*
 * Joins and splits "/"-separated paths as plain text, without touching the file system.
 */
#include "wow/text.h"

#include <cstddef>

namespace wow {
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> parts) {
  std::string out(folder);
  for (const auto part : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back(path.substr(0, 1));
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(pos, end - pos);
    // For "./a/./b/" this gives ".", "a", "b": only a "." at the very start of a relative path
    // survives, since an absolute path already holds "/".
    if (!part.empty() && (part != "." || (pos == 0 && out.empty()))) out.push_back(part);
    pos = end + 1;
  }
  return out;
}

}  // namespace wow
