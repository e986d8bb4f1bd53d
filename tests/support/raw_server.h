// A loopback TCP server that answers every connection with fixed bytes, HTTP
// or not: for the faults a real web server never makes (garbage instead of
// HTTP, a head cut short, nothing at all).
//
//   testing_support::RawServer raw("SSH-2.0-OpenSSH_9.2\r\n");
//   ... request raw.base() + "/path" ...
//   EXPECT_EQ(raw.connections(), 1);
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

class RawServer {
 public:
  // Listens on 127.0.0.1 at a free port. Each connection: one read of the
  // request (whatever has arrived), then `reply` written whole, then closed.
  explicit RawServer(std::string reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>"
  int connections() const { return connections_.load(); }

 private:
  void serve();

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testing_support
