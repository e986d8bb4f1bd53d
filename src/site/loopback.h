// Linking in the browser: a one-shot HTTP listener on 127.0.0.1 that waits for
// the browser to come back from the site with a one-time code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace site {

// The page the browser shows once the computer is linked (345 bytes).
extern const std::string_view kLinkedPage;

// One query value of the loopback request: %XX escapes and "+" decoded once,
// then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// The device name for the page address: unreserved bytes as they are, every
// other byte as %XX in upper case.
std::string encode_device_name(std::string_view name);

// "{base}/link?challenge=…&port=…&state=…&name=…"
std::string link_page_address(const std::string& base, const std::string& challenge,
                              std::uint16_t port, const std::string& state,
                              const std::string& device);

// A whole reply: status line, the four headers, an empty line and the body.
std::string loopback_reply(std::string_view status, std::string_view body);

// The decoded code of a request that completes the linking, or none when the
// request does not match (wrong path, missing pair, wrong state ...).
std::optional<std::string> match_loopback_request(std::string_view request,
                                                  std::string_view expected_state);

// The browser way itself (from opening the listener to the token answer) is
// run_browser_way of link_flow.h.

}  // namespace site
