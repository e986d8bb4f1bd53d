// The site's base address and the HTTP agent every request to the site uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "build_config.h"

namespace site {

// The built-in address, or VARNOK_SITE when it is an https:// address or a
// local http://127.0.0.1 / http://localhost one; never ends with "/".
std::string site_base();

// The text by which messages and pages name the site.
std::string display_name();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAgent {
  std::string user_agent = std::string(build::kPackageName) + "/" + build::kVersion;
  std::chrono::milliseconds overall_timeout{60000};
  std::chrono::milliseconds connect_timeout{30000};
  int redirect_limit = 5;
  // PEM certificates trusted besides the built-in roots (an agent for a site
  // with a certificate of its own). Empty in the shipped agent.
  std::string extra_roots_pem;
};

// A new agent with the shipped settings; its fields may be changed before use.
HttpAgent build_http_agent();

struct Request {
  std::string method = "GET";
  std::string url;  // site_base() + path
  Headers headers;  // in the order they are sent
  std::string body;
  // Stop reading the body of an answer below 400 past this many bytes (the
  // answer then carries body_over_limit). Without it, such a body is read up
  // to kAnswerBodyLimit, and a longer one is a body that could not be read
  // (body_error). Error answers are always read up to kErrorBodyLimit.
  std::optional<std::size_t> body_limit;
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> body_error;  // the body could not be read whole
  bool body_over_limit = false;
};

// The most of an error answer's body that is read (10 MiB); a longer body
// stops there with body_over_limit.
inline constexpr std::size_t kErrorBodyLimit = 10485760;

// The most of any other answer's body that is held (64 MiB, far above any real
// answer), so that an endless body cannot fill the memory.
inline constexpr std::size_t kAnswerBodyLimit = 67108864;

// A request that failed: no answer at all (`answer` empty, `detail` says why,
// never shown to the user) or an answer with status 400 and above.
struct Failure {
  std::optional<Response> answer;
  std::string detail;
};

// Sends one request with the agent. Status below 400 (and not followed as a
// redirect) is an answer; the rest is a Failure.
std::variant<Response, Failure> send(const HttpAgent& agent, Request request);

}  // namespace site
