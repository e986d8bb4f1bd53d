#include "base/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/fd.h"

namespace base {

namespace {

std::string system_message(int err) {
  return std::system_category().message(err);
}

// A name beside `path` that no other writer uses: this process's id and a
// count, so two threads or two processes never share a temporary file.
Fd create_beside(const std::string& path, std::string& temp) {
  static std::atomic<unsigned> count{0};
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(count.fetch_add(1));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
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
    if (n < 0) return fail(system_message(errno));
    if (n == 0) return fail(system_message(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const std::string& path, std::size_t limit) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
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
  bytes.resize(got);
  return bytes;
}

Result<struct stat> replace_file(const std::string& path, std::string_view data,
                                 std::optional<mode_t> mode) {
  std::string temp;
  Fd fd = create_beside(path, temp);
  if (!fd) return fail(os_error_text(errno));
  auto failed = [&](std::string text) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  if (auto written = write_all(fd.get(), data); !written) return failed(written.error());
  struct stat st {};
  if ((mode && ::fchmod(fd.get(), *mode) != 0) || ::fsync(fd.get()) != 0 ||
      // After the flush: nothing more changes the file's time.
      ::fstat(fd.get(), &st) != 0 || !fd.close())
    return failed(os_error_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(os_error_text(errno));
  return st;
}

}  // namespace base
