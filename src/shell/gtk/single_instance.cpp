// One running copy per user. The first process holds a lock file and listens
// on a Unix socket beside it; a later launch sends its working folder and
// arguments there and ends. Messages are NUL-separated texts: the folder, then
// each argument.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/fd.h"
#include "base/files.h"
#include "shell/gtk/backend.h"

namespace shell {

namespace {

// A launch message over 1 MiB is refused by read_launch while it is still being read.
constexpr std::size_t kMaxMessage = 1 << 20;
// How long claim_single_instance keeps retrying the hand-over to a copy that holds the lock before
// it gives up with an error.
constexpr auto kHandOverTime = std::chrono::seconds(5);

// Uses XDG_RUNTIME_DIR only when it is an absolute path to an existing folder; otherwise it falls
// back to the config folder, which is created if missing, and throws if that cannot be made.
std::string runtime_folder(App& app) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && run[0] == '/' && std::filesystem::is_directory(run)) return run;
  auto dir = config_dir(app);
  if (!dir) throw std::runtime_error("no folder for the single-instance lock");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec)
    throw std::runtime_error("cannot create " + *dir + ": " + base::os_error_text(ec.value()));
  return *dir;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("the single-instance socket path is too long: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Both directions time out, so a peer that stops reading or writing ends the exchange instead of
// blocking the caller.
void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends this launch to the running copy; true once it has confirmed.
bool hand_over(const sockaddr_un& addr, const std::vector<std::string>& args) {
  const base::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  set_timeout(fd.get(), 5);
  char cwd[PATH_MAX];
  // If getcwd fails, the folder is sent as empty text; the NUL after it still keeps the message's
  // layout.
  std::string message = getcwd(cwd, sizeof cwd) ? cwd : "";
  message.push_back('\0');
  for (const auto& arg : args) {
    message += arg;
    message.push_back('\0');
  }
  char ack = 0;
  // Shutting down the write side is what lets the reader's recv return 0 and end its loop; only a
  // single '1' byte back counts as confirmation, and a timeout or any other byte gives false.
  return base::write_all(fd.get(), message, base::Channel::socket) &&
         shutdown(fd.get(), SHUT_WR) == 0 && recv(fd.get(), &ack, 1, 0) == 1 && ack == '1';
}

// Reads one later launch; nothing when the peer is not this user or the
// message is malformed.
bool read_launch(int fd, std::vector<std::string>& args, std::string& cwd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // Only a process of the same user may hand over a launch.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
    return false;
  }
  set_timeout(fd, 2);
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // This includes the two-second receive timeout, so a peer that never closes its side is
    // dropped.
    if (n < 0) return false;
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessage) return false;
  }
  // A trailing NUL means every find below succeeds. For example, "/w\0x\0" splits into "/w" and
  // "x", and start ends at 5.
  if (data.empty() || data.back() != '\0') return false;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  // parts has at least one entry here because data is non-empty.
  cwd = parts.front();
  args.assign(parts.begin() + 1, parts.end());
  return true;
}

void listen_for_launches(App* app, int server) {
  for (;;) {
    const base::Fd fd(accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Interrupted or aborted connections are skipped, running out of descriptors or memory waits
      // 100 ms, and any other accept error ends this thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    std::vector<std::string> args;
    std::string cwd;
    if (read_launch(fd.get(), args, cwd)) {
      (void)base::write_all(fd.get(), "1", base::Channel::socket);
      post_to_main(*app, [app, args = std::move(args), cwd = std::move(cwd)] {
        if (app->builder.on_second_instance) app->builder.on_second_instance(*app, args, cwd);
      });
    }
  }
}

}  // namespace

bool claim_single_instance(App& app) {
  std::string dir = runtime_folder(app);
  const std::string& id = app.context.identity.identifier;
  std::string lock_path = dir + "/" + id + ".lock";
  std::string socket_path = dir + "/" + id + ".sock";
  sockaddr_un addr = socket_address(socket_path);

  auto deadline = std::chrono::steady_clock::now() + kHandOverTime;
  for (;;) {
    // The file is reopened on every pass because a failed attempt closes it.
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
      throw std::runtime_error("cannot open " + lock_path + ": " + base::os_error_text(errno));
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      // First copy: the lock stays held (the descriptor stays open) until exit.
      unlink(socket_path.c_str());
      int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (server < 0 || bind(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
          chmod(socket_path.c_str(), 0600) != 0 || listen(server, 8) != 0) {
        throw std::runtime_error("cannot listen on " + socket_path + ": " +
                                 base::os_error_text(errno));
      }
      std::thread(listen_for_launches, &app, server).detach();
      return true;
    }
    // errno is saved first because close may change it.
    int err = errno;
    close(lock);
    if (err != EWOULDBLOCK)
      throw std::runtime_error("cannot lock " + lock_path + ": " + base::os_error_text(err));
    // False tells the caller that this process is the later launch and should end.
    if (hand_over(addr, app.args)) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("another copy is running but does not answer");
    }
    // The first copy is still starting (or just ending): try again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace shell
