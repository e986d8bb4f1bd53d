// A loopback web site for tests: scripted answers per path, plain HTTP or
// HTTPS with a self-signed certificate, and a record of every request.
//
//   testing_support::TestSite site;
//   site.answer("/api/v1/sync/prices", json_reply(200, R"({"at":1})"));
//   testing_support::ScopedEnv env("VARNOK_SITE", site.base());
//   ... run the code under test ...
//   auto seen = site.requests_to("/api/v1/sync/prices");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Reply {
  int status = 200;
  HeaderList headers;  // "Content-Type" here replaces the default "text/plain"
  std::string body;
  // Wait this long before sending anything (the head included).
  std::chrono::milliseconds delay{0};
  // Send the body in pieces of `chunk` bytes with `pace` between them.
  std::size_t chunk = 0;
  std::chrono::milliseconds pace{0};
  // Send only this many bytes of the body, then drop the connection
  // (Content-Length still announces the whole body).
  std::optional<std::size_t> cut_after;
  // After the body, this many spaces, made as they are sent: a body larger
  // than the test itself should hold.
  std::size_t padding = 0;
};

Reply json_reply(int status, std::string body);
Reply redirect_reply(int status, std::string location);

// One request as the site received it.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;    // path without query
  HeaderList headers;
  std::string body;
  bool has_header(std::string_view name) const;     // name compared case-insensitively
  std::string header(std::string_view name) const;  // empty when absent
};

class TestSite {
 public:
  enum class Scheme { http, https };
  // Starts listening on 127.0.0.1 at a free port before returning.
  explicit TestSite(Scheme scheme = Scheme::http);
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  // "http://127.0.0.1:<port>" (or https://).
  std::string base() const;
  int port() const;
  // The self-signed certificate (PEM) of an HTTPS site; empty for HTTP.
  std::string certificate_pem() const;

  // Every request to `path` (any method, query ignored) gets `reply`.
  // Unscripted paths answer 404 with an empty body.
  void answer(const std::string& path, Reply reply);
  // One reply per request in turn; the last one repeats.
  void answer_sequence(const std::string& path, std::vector<Reply> replies);
  // The reply is made per request (called on a server thread).
  void answer_with(const std::string& path, std::function<Reply(const ReceivedRequest&)> make);
  // A chain of `hops` redirects: path -> path/1 -> ... -> path/<hops>, which
  // answers `last`. Each hop answers with `status`.
  void redirect_chain(const std::string& path, int hops, int status, Reply last);

  // Thread-safe copies of what was received so far, oldest first.
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests_to(const std::string& path) const;
  // Waits until at least `count` requests were received; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (bound once, then released).
int dead_port();

}  // namespace testing_support
