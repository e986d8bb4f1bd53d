#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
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
#include <limits>
#include <memory>
#include <system_error>

#include "base/fd.h"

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

// Reads at most `limit` bytes; a file found to hold more than `bound` fails.
Result<std::string> read_regular_file(const std::string& path, std::size_t limit,
                                      std::size_t bound) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > bound) return fail(os_error_text(EFBIG));
  // Sized from the file, one byte over, so the whole file normally comes in
  // one read and the next read sees its end; a file that grew meanwhile is
  // still read whole, up to the limit.
  std::string bytes;
  if (limit == 0) return bytes;
  bytes.resize(std::min(static_cast<std::size_t>(st.st_size), limit - 1) + 1);
  std::size_t got = 0;
  while (got < limit) {
    if (got == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit));
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > bound) return fail(os_error_text(EFBIG));
  bytes.resize(got);
  return bytes;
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

Result<struct stat> replace_file(const std::string& path, std::string_view data,
                                 std::optional<mode_t> mode, TempFile how) {
  const auto target = link_target(path);
  if (!target) return fail(target.error());
  struct stat old {};
  if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Nor may a rename do what a write in place could not.
    if (::access(target->c_str(), W_OK) != 0) return fail(os_error_text(errno));
    if (!mode) mode = old.st_mode & 07777;
  }
  const Beside at(*target);
  remove_stale_temporaries(at);
  // Made no more open than it ends up: no one else opens it before the fchmod.
  const mode_t create_mode = mode ? *mode & 0666 : 0666;
  bool unnamed = how == TempFile::unnamed_if_possible;
  for (;;) {
    // Unnamed, the new file needs no removal when the writer is ended; it gets
    // a name only for the moment between the link and the rename.
    std::string temp;
    Fd fd = unnamed ? Fd(::open(at.folder_or_dot(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode))
                    : create_named(at, temp, create_mode);
    if (!fd && unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      unnamed = false;  // not on this file system
      continue;
    }
    if (!fd) return fail(os_error_text(errno));
    auto failed = [&](std::string text) {
      fd.reset();
      if (!temp.empty()) ::unlink(temp.c_str());
      return fail(std::move(text));
    };
    // The mode before the bytes, exactly (the umask may have taken bits).
    if (mode && ::fchmod(fd.get(), *mode) != 0) return failed(os_error_text(errno));
    if (auto written = write_all(fd.get(), data); !written) return failed(written.error());
    struct stat st {};
    if (::fsync(fd.get()) != 0 ||
        // After the flush: nothing more changes the file's time.
        ::fstat(fd.get(), &st) != 0)
      return failed(os_error_text(errno));
    if (unnamed && !link_named(fd.get(), at, temp)) {
      unnamed = false;  // no /proc, say: write it again under a name
      continue;
    }
    if (!fd.close()) return failed(os_error_text(errno));
    if (::rename(temp.c_str(), target->c_str()) != 0) return failed(os_error_text(errno));
    return st;
  }
}

}  // namespace base
