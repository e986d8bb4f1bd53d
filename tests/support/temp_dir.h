// A temporary folder that is removed with everything in it at scope end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::string str() const { return path.string(); }
};

// Writes `contents` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);

// A file of `size` zero bytes that takes no room on the disk (a sparse file),
// creating parent folders: a file far larger than memory, for free.
inline constexpr std::uint64_t kHugeFileBytes = 64ull << 30;
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size = kHugeFileBytes);

// A file's inode and modification time in nanoseconds: while both stay the
// same, the file was neither written nor replaced. Zeros for a missing file.
struct FileStamp {
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path);

// Something other than a regular file at `path`, of the kind S_IFIFO, S_IFDIR,
// S_IFSOCK (bound while this lives) or S_IFCHR. The device has /dev/null's
// numbers, so a write that wrongly went ahead takes this node, never the
// system's own.
class SpecialFile {
 public:
  SpecialFile(const std::filesystem::path& path, unsigned kind);
  ~SpecialFile();
  SpecialFile(const SpecialFile&) = delete;
  SpecialFile& operator=(const SpecialFile&) = delete;

 private:
  int socket_ = -1;
};

// The id of a process that has ended (forked and waited for): none runs under it.
int ended_process_id();

}  // namespace testing_support
