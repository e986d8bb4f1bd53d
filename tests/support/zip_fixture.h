// Zip archives built in memory with libzip, and byte surgery on them for the
// faults a real writer never makes.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ZipEntry {
  std::string name;
  std::string data;
  int method = ZIP_CM_DEFLATE;
  bool encrypted = false;
};

std::string build_zip(const std::vector<ZipEntry>& entries);
// An archive with no entries: the end record alone (libzip writes nothing).
std::string empty_zip();
// Turns the `n`th local header signature (from 0) into garbage.
std::string break_local_header(std::string archive, int n);
// Moves the end record into its zip64 form with the classic fields saturated.
std::string with_zip64_end(const std::string& archive);

// An archive written by Info-ZIP: `script` runs under sh in a fresh folder
// holding `files` (name, contents) and leaves out.zip there, which
// `unzip -t` must pass. Throws when either fails.
std::string info_zip(const std::vector<std::pair<std::string, std::string>>& files,
                     const std::string& script);
// The offset of the local header of the entry called `name`.
std::size_t local_header(const std::string& archive, const std::string& name);

}  // namespace testing_support
