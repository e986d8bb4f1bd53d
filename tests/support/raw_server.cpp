/*
 * Serves a fixed reply over loopback TCP: the constructor opens a listener on a kernel-chosen port
 * and starts one thread running serve, which handles connections one at a time until the
 * destructor sets stop_ and joins it. connections_ is atomic because tests read it from their own
 * thread.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves port 0, so bind takes a free port and getsockname reads back which
  // one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("raw server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void RawServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms poll bounds how long the destructor's join waits for stop_ to be seen.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // One read of whatever the client sent first; the reply does not depend on it.
    char buffer[65536];
    pollfd c{fd, POLLIN, 0};
    if (::poll(&c, 1, 1000) > 0) (void)::recv(fd, buffer, sizeof buffer, 0);
    std::size_t sent = 0;
    while (sent < reply_.size()) {
      // MSG_NOSIGNAL makes a client that already closed an error return here instead of a SIGPIPE
      // for the test process.
      const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace testing_support
