// The loopback listener's reading of one request, over arbitrary bytes: what
// it returns is UTF-8, and only a request for "/done?" with the right state
// links. The input is also sent as the code of a well-formed return, which
// must then link with the input decoded.
#include <algorithm>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "site/loopback.h"

namespace {

constexpr std::string_view kState = "Abc-_0123456789xyzXYZ-_q";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::text_of(data, size);
  if (const auto code = site::match_loopback_request(input, kState)) {
    FUZZ_CHECK(base::is_valid_utf8(*code));
    FUZZ_CHECK(input.find("/done?") != std::string::npos);
    FUZZ_CHECK(input.find(kState) != std::string::npos || input.find('%') != std::string::npos);
  }

  // Printable ASCII but the space and "&" cannot end the value early.
  const bool plain = std::all_of(input.begin(), input.end(),
                                 [](char c) { return c > ' ' && c < 0x7f && c != '&'; });
  if (!plain) return 0;
  const std::string request = "GET /done?code=" + input + "&state=" + std::string(kState) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto code = site::match_loopback_request(request, kState);
  FUZZ_CHECK(code && *code == site::percent_decode(input));
  return 0;
}
