// The two ways of linking as the site sees them: the requests, the polls and
// the loopback listener. The caller supplies what touches the program (show
// the code, open the browser, cancelled?) and the clock, and gets the outcome.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "site/answers.h"

namespace site {

struct LinkWaits {
  // Giving up needs strictly more waiting than this.
  std::chrono::milliseconds time_limit{600'000};
  std::chrono::milliseconds poll_every{3'000};    // token polls of the way with a code
  std::chrono::milliseconds accept_every{150};    // listener polls of the browser way
  std::chrono::milliseconds read_timeout{5'000};  // the one read of a loopback request
};

struct LinkCalls {
  std::function<void(const std::string& code)> show_code;  // the code the user types
  // Opens the address in the browser, waiting for the opener's verdict;
  // false: no browser opened.
  std::function<bool(const std::string& url)> open_url;
  // The same for a caller that ignores the verdict: it does not wait for it.
  std::function<void(const std::string& url)> open_url_without_verdict;
  std::function<bool()> cancelled;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  LinkWaits waits;
};

inline constexpr const char* kLinkCancelled = "Linking was cancelled.";

// The key, or the text for the user.
base::Result<Linked> run_code_way(const std::string& device, const LinkCalls& calls);
// loopback.cpp
base::Result<Linked> run_browser_way(const std::string& device, const LinkCalls& calls);

}  // namespace site
