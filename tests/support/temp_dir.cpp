/*
 * Test helpers for the file system: a temporary folder made with mkdtemp and removed with all its
 * contents, whole-file reads and writes, sparse files, inode-and-time stamps, nodes that are not
 * regular files, and the id of a process that has already been reaped.
 */
#include "support/temp_dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp replaces the trailing Xs in place, so the pattern string itself becomes the new
  // folder's unique path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vede-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first so that a folder a test made unreadable or unwritable
  // can still be removed; errors go into ec because a destructor must not throw.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  // write_file creates the parent folders and an empty file, then resize_file extends it; the
  // added bytes read as zeros without being written.
  write_file(path, "");
  std::filesystem::resize_file(path, size);
}

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds are scaled to nanoseconds, so 2 s and 5 ns give 2000000005.
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
}

SpecialFile::SpecialFile(const std::filesystem::path& path, unsigned kind) {
  int made = 0;
  if (kind == S_IFSOCK) {
    // A socket appears in the file system where one is bound.
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path whose length equals the buffer size
    // is refused too.
    if (path.string().size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
    std::strcpy(address.sun_path, path.c_str());
    made = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else if (kind == S_IFDIR) {
    made = ::mkdir(path.c_str(), 0777);
  } else {
    made = ::mknod(path.c_str(), kind | 0666, kind == S_IFCHR ? ::makedev(1, 3) : 0);
  }
  if (made != 0)
    throw std::runtime_error("could not make " + path.string() + ": " + std::strerror(errno));
}

SpecialFile::~SpecialFile() {
  if (socket_ >= 0) ::close(socket_);
}

int ended_process_id() {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it skips atexit handlers and does not flush the stdio
  // buffers it inherited from the test.
  if (pid == 0) ::_exit(0);
  if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid) throw std::runtime_error("fork failed");
  return pid;
}

}  // namespace testing_support
