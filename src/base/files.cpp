#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "base/fd.h"
#include "base/utf8.h"

namespace base {

namespace {

std::string system_message(int err) {
  return std::system_category().message(err);
}

// A file's folder ("" for the working folder, else with its final "/") and name.
struct Beside {
  std::string folder;
  std::string name;

  explicit Beside(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) folder = path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  const char* folder_or_dot() const { return folder.empty() ? "." : folder.c_str(); }
  // Temporary files of this file are named this, followed by the writer's
  // process id, "-" and a count.
  std::string temp_prefix() const { return "." + name + ".tmp-"; }
};

// Where a write to `path` lands, following symbolic links as an open would: the
// path itself when it is no link (or nothing is there), else the end of its
// chain of links, which need not exist. A relative link is read from its own
// folder. More links than the system follows in one path fail with ELOOP.
Result<std::string> link_target(std::string path) {
  constexpr int kMaxLinks = 40;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(n) == target.size()) return fail(os_error_text(ENAMETOOLONG));
    const std::string_view to(target.data(), static_cast<std::size_t>(n));
    path = to.starts_with('/') ? std::string(to) : Beside(path).folder + std::string(to);
  }
  return fail(os_error_text(ELOOP));
}

using TempCount = unsigned;

// A name beside the file that no other writer uses: this process's id and a
// count, so two threads or two processes never share a temporary file.
std::string next_temp_name(const Beside& at) {
  static std::atomic<TempCount> count{0};
  return at.folder + at.temp_prefix() + std::to_string(::getpid()) + "-" +
         std::to_string(count.fetch_add(1));
}

// A number as std::to_string writes it (no sign, no leading zero but in "0"
// itself), at most `max`.
std::optional<std::uint64_t> written_number(std::string_view text, std::uint64_t max) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// The writer's process id when `name` is one of the temporary names that
// next_temp_name gives for the file.
std::optional<pid_t> temp_writer(std::string_view name, const std::string& prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = written_number(name.substr(0, dash), std::numeric_limits<pid_t>::max());
  if (!pid || *pid == 0 ||
      !written_number(name.substr(dash + 1), std::numeric_limits<TempCount>::max()))
    return std::nullopt;
  return static_cast<pid_t>(*pid);
}

Fd create_named(const Beside& at, std::string& temp, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = next_temp_name(at);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
}

// Gives the unnamed file of `fd` a temporary name beside the file: a link
// cannot replace a file, the rename that follows does.
bool link_named(int fd, const Beside& at, std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = next_temp_name(at);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return false;
}

// Whether the process that wrote a temporary file last changed at `changed`
// has gone: no process `pid` runs, or the one that does started after that
// change (the number came back for another process, after a restart say).
bool writer_gone(pid_t pid, const timespec& changed) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return false;
  // The start time, in clock ticks since the boot, is the 22nd field; the
  // second, the program's name in brackets, may hold anything.
  std::string_view fields(*stat);
  const auto name_end = fields.rfind(')');
  if (name_end == std::string_view::npos) return false;
  fields.remove_prefix(name_end + 1);
  for (int skip = 0; skip < 20; ++skip) {
    const auto space = fields.find(' ');
    if (space == std::string_view::npos) return false;
    fields.remove_prefix(space + 1);
  }
  unsigned long long ticks = 0;
  if (std::from_chars(fields.data(), fields.data() + fields.size(), ticks).ec != std::errc())
    return false;
  timespec boot{}, now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
    return false;
  auto seconds = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const double started = seconds(now) - seconds(boot) +
                         static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  // A second's margin for the coarse clocks of files and process times.
  return started > seconds(changed) + 1.0;
}

// Removes the temporary files of the file that writers ended in the middle of
// a write left behind. Those of writers still at work stay.
void remove_stale_temporaries(const Beside& at) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(at.folder_or_dot()), ::closedir);
  if (!dir) return;
  const std::string prefix = at.temp_prefix();
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto pid = temp_writer(entry->d_name, prefix);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || !writer_gone(*pid, st.st_mtim))
      continue;
    ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

}  // namespace

std::string os_error_text(int err) {
  return system_message(err) + " (os error " + std::to_string(err) + ")";
}

Result<void> write_all(int fd, std::string_view data, Channel channel) {
  while (!data.empty()) {
    const ssize_t n = channel == Channel::socket
                          ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)
                          : ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail(os_error_text(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// Reads the file from its start into `bytes`, until they are full or the
// file ends; how many bytes came.
Result<std::size_t> read_from_start(int fd, std::string& bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The first buffer for a file whose size reads 0 (those of /proc do).
constexpr std::size_t kFirstBuffer = 4096;

// Reads at most `limit` bytes; a file found to hold more than `bound` fails.
Result<std::string> read_regular_file(const std::string& path, std::size_t limit,
                                      std::size_t bound) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > bound) return fail(os_error_text(EFBIG));
  if (limit == 0) return std::string();
  // One byte over the size, so that the read sees the file's end.
  const auto sized =
      std::max(static_cast<std::uint64_t>(st.st_size) + 1, std::uint64_t{kFirstBuffer});
  std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(sized, limit));
  for (;;) {
    std::string bytes(size, '\0');
    const auto got = read_from_start(fd.get(), bytes);
    if (!got) return fail(got.error());
    if (*got < size || size == limit) {
      if (*got > bound) return fail(os_error_text(EFBIG));
      bytes.resize(*got);
      return bytes;
    }
    // The file grew since its size was taken: read it again into a larger
    // buffer, this one gone first, so that no more than one is ever held.
    size = size > limit / 2 ? limit : size * 2;
  }
}

}  // namespace

Result<std::string> read_file(const std::string& path, std::size_t limit) {
  return read_regular_file(path, limit, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_whole_file(const std::string& path, std::size_t bound) {
  // One byte over the bound tells a file that grew past it since its size was taken.
  const std::size_t limit = bound < std::numeric_limits<std::size_t>::max() ? bound + 1 : bound;
  return read_regular_file(path, limit, bound);
}

namespace {

// Where replace_file writes: the end of the path's links, and the mode of the
// regular file there (none when nothing is there yet).
struct Destination {
  std::string path;
  std::optional<mode_t> mode;
};

Result<Destination> destination_of(const std::string& path) {
  auto target = link_target(path);
  if (!target) return fail(target.error());
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) {
    if (errno == ENOENT) return Destination{std::move(*target), std::nullopt};
    return fail(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  // A device, a FIFO or a socket is left alone: a rename would put a plain
  // file in the place of /dev/null for the whole system.
  if (!S_ISREG(st.st_mode)) {
    const std::string named = lossy_utf8(path);
    return fail(*target == path
                    ? named + " is not a regular file"
                    : named + " leads to " + lossy_utf8(*target) + ", which is not a regular file");
  }
  // Nor may a rename do what a write in place could not.
  if (::access(target->c_str(), W_OK) != 0) return fail(os_error_text(errno));
  return Destination{std::move(*target), st.st_mode & 07777};
}

// Gives the new file its mode and bytes and flushes them to the disk; its
// status after the flush, when nothing more changes its time.
Result<struct stat> fill(int fd, const Destination& to, std::string_view data) {
  // The mode before the bytes, exactly (the umask may have taken bits).
  if (to.mode && ::fchmod(fd, *to.mode) != 0) return fail(os_error_text(errno));
  if (auto written = write_all(fd, data); !written) return fail(written.error());
  struct stat st {};
  if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  return st;
}

// Made no more open than it ends up: no one else opens it before the fchmod.
mode_t creation_mode(const Destination& to) {
  return to.mode ? *to.mode & 0666 : 0666;
}

// Renames the filled temporary file over the destination; on failure it is removed.
Result<struct stat> put_in_place(Fd& fd, const std::string& temp, const Destination& to,
                                 const struct stat& st) {
  const bool closed = fd.close();
  if (closed && ::rename(temp.c_str(), to.path.c_str()) == 0) return st;
  const int err = errno;
  ::unlink(temp.c_str());
  return fail(os_error_text(err));
}

Result<struct stat> write_named(const Beside& at, const Destination& to, std::string_view data) {
  std::string temp;
  Fd fd = create_named(at, temp, creation_mode(to));
  if (!fd) return fail(os_error_text(errno));
  auto filled = fill(fd.get(), to, data);
  if (!filled) {
    fd.reset();
    ::unlink(temp.c_str());
    return filled;
  }
  return put_in_place(fd, temp, to, *filled);
}

// Unnamed, the new file needs no removal when the writer is ended; it gets a
// name only for the moment between the link and the rename. None when this
// file system (or a missing /proc) does not allow it: write it named.
std::optional<Result<struct stat>> write_unnamed(const Beside& at, const Destination& to,
                                                 std::string_view data) {
  Fd fd(::open(at.folder_or_dot(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creation_mode(to)));
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) return std::nullopt;
  if (!fd) return fail(os_error_text(errno));
  auto filled = fill(fd.get(), to, data);
  if (!filled) return filled;
  std::string temp;
  if (!link_named(fd.get(), at, temp)) return std::nullopt;
  return put_in_place(fd, temp, to, *filled);
}

}  // namespace

Result<struct stat> replace_file(const std::string& path, std::string_view data, TempFile how) {
  auto destination = destination_of(path);
  if (!destination) return fail(destination.error());
  const Beside at(destination->path);
  remove_stale_temporaries(at);
  if (how == TempFile::unnamed_if_possible) {
    if (auto written = write_unnamed(at, *destination, data)) return std::move(*written);
  }
  return write_named(at, *destination, data);
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int err = 0;
  while ((err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (err != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace base
