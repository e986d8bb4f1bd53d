// Linking with a code: the site hands out a code that the user types on its
// page, and the program asks for the key until it comes or time runs out.
#include <cctype>
#include <string_view>

#include "site/endpoints.h"
#include "site/link_flow.h"
#include "site/pkce.h"

namespace site {

namespace {

// Only web addresses go to the opener: the verification address comes from
// the network, and another scheme could start some other program.
bool is_web_address(const std::string& url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return starts("https://") || starts("http://");
}

}  // namespace

base::Result<Linked> run_code_way(const std::string& device, const LinkCalls& calls) {
  PkcePair pair = make_pkce_pair();
  auto code = start_code_link(pair.challenge, device);
  if (!code) return base::fail(code.error());

  calls.show_code(code->user_code);
  // A failure is ignored: the code is on the screen and the page can be
  // opened another way.
  if (is_web_address(code->verify_url)) calls.open_url_without_verdict(code->verify_url);

  auto began = calls.now();
  for (;;) {
    if (calls.cancelled()) return base::fail(kLinkCancelled);
    if (calls.now() - began > calls.waits.time_limit)
      return base::fail("The code ran out of time. Try again.");
    calls.sleep(calls.waits.poll_every);
    auto answer = poll_link_token(code->user_code, pair.verifier);
    if (!answer) return base::fail(answer.error());
    if (*answer) return std::move(**answer);
  }
}

}  // namespace site
