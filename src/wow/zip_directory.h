// A reading of a zip archive's central directory for what libzip does not
// hand out or check without ZIP_CHECKCONS: each entry's raw name bytes (libzip
// turns NUL into a space) and whether its local header agrees with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wow {

enum class LocalHeader {
  ok,
  // No local header signature where the directory points: that entry's fault.
  missing,
  // A local header that disagrees with the directory, or an entry that does
  // not end before the directory: the archive's fault.
  inconsistent,
};

struct CentralEntry {
  std::string raw_name;
  std::uint64_t local_offset = 0;
  LocalHeader local = LocalHeader::missing;
};

// The entries in central directory order, or none when the end record or the
// directory cannot be read.
std::optional<std::vector<CentralEntry>> read_central_directory(std::string_view archive);

}  // namespace wow
