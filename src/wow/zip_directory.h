// A reading of a zip archive's central directory for the two facts libzip does
// not hand out: each entry's raw name bytes (libzip turns NUL into a space) and
// whether its local header starts with the local header signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wow {

struct CentralEntry {
  std::string raw_name;
  std::uint64_t local_offset = 0;
  bool local_signature_ok = false;
};

// The entries in central directory order, or none when the end record or the
// directory cannot be read.
std::optional<std::vector<CentralEntry>> read_central_directory(std::string_view archive);

}  // namespace wow
