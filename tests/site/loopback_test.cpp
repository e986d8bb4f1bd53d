// The pieces of the browser way's loopback exchange. Whole linkings in which
// the test plays the browser are in tests/main/browser_linking_test.cpp.
#include "site/loopback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using site::percent_decode;

// The bytes the decoder puts where an escape does not make valid UTF-8, as the "%FF" and "%C3"
// cases expect; a complete sequence such as "%C3%A9" passes through unchanged.
const std::string kReplacement = "\xEF\xBF\xBD";

// Each case decodes once: "%2525" gives "%25", not "%". A "%" without two hex digits after it
// stays as written, "+" becomes a space while "%2B" becomes "+", and "%00" gives a real NUL byte.
TEST(PercentDecode, DecodesOnceAndKeepsWhatIsNoEscape) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"%E2%82%AC", "\xE2\x82\xAC"},  // the euro sign
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", kReplacement},
      {"%C3", kReplacement},
      {"a%C3%A9b",
       "a\xC3\xA9"
       "b"},
      {"%", "%"},
      {"abc%", "abc%"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%zz", "%zz"},
      {"%G1", "%G1"},
      {"%2B", "+"},
      {"%25", "%"},
      {"%2525", "%25"},
      {"%252B", "%2B"},
      {"a+b", "a b"},
      {"+%2B+", " + "},
      {"%41%", "A%"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << "input: " << c.in;
}

// Letters, digits and "-", ".", "_", "~" pass through; every other byte, each byte of a multi-byte
// character included, becomes "%" and two upper-case hex digits, so "100%" ends as "100%25".
TEST(DeviceName, EncodesEveryByteButTheUnreserved) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Sams-MacBook.local", "Sams-MacBook.local"},
      {"a_b~c", "a_b~c"},
      {"My Mac", "My%20Mac"},
      {"Ren\xC3\xA9", "Ren%C3%A9"},  // é
      {"a+b/c&d=e?", "a%2Bb%2Fc%26d%3De%3F"},
      {"100%", "100%25"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
  };
  for (const auto& c : cases) EXPECT_EQ(site::encode_device_name(c.in), c.out);
}

// The address is the base, "/link", then challenge, port, state and name in that order; only the
// name is encoded, and an empty name still leaves "name=".
TEST(LinkPage, AddressHasItsFiveParts) {
  EXPECT_EQ(
      site::link_page_address("http://127.0.0.1:8080", "CHAL-_1", 40123, "ST_ATE-2", "My Mac"),
      "http://127.0.0.1:8080/link?challenge=CHAL-_1&port=40123&state=ST_ATE-2&name=My%20Mac");
  EXPECT_EQ(site::link_page_address("https://example.test", "c", 1, "s", ""),
            "https://example.test/link?challenge=c&port=1&state=s&name=");
}

TEST(LinkPage, RepliesAreByteExact) {
  const std::string page =
      std::string("<!doctype html>") + "<meta charset=utf-8>" + "<title>varnok Vede</title>" +
      "<body style=\"font:16px system-ui;background:#0f1512;color:#e9e6d8;display:grid;"
      "place-items:center;height:100vh;margin:0\">" +
      "<div style=\"text-align:center\">" +
      "<h1 style=\"color:#d4a44c;font-size:22px\">This computer is linked</h1>" +
      "<p>You can close this tab and go back to varnok Vede.</p>" + "</div>";
  // Pinning the length here is what makes the Content-Length of 345 below follow from the page
  // itself.
  ASSERT_EQ(page.size(), 345u);
  EXPECT_EQ(std::string(site::kLinkedPage), page);
  EXPECT_EQ(site::loopback_reply("200 OK", site::kLinkedPage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 345\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
                page);
  // Any body gets the same headers; "Not found" is nine bytes, hence Content-Length 9.
  EXPECT_EQ(site::loopback_reply("404 Not Found", "Not found"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 9\r\nCache-Control: no-store\r\nConnection: close\r\n\r\nNot found");
}

// Only a request for exactly "/done" with a code and a single state equal to the expected one
// yields a code. A repeated code keeps the last, a repeated state is refused, a piece splits at
// its first "=", and values, not names, are percent-decoded before the state is compared.
TEST(LoopbackRequest, MatchesOnlyTheReturnWithTheRightState) {
  const std::string state = "Abc-_123456789012345678Z";
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    std::string request;
    std::optional<std::string> code;
  };
  // One case writes the state's "-_" as "%2D%5F", so it matches only after decoding.
  const std::vector<Case> cases = {
      {"GET /done?code=xyz&state=" + state + tail, "xyz"},
      {"GET /done?state=" + state + "&code=xyz" + tail, "xyz"},
      {"POST /done?code=xyz&state=" + state + " HTTP/1.0",
       "xyz"},  // method, version: not looked at
      {"GET /done?code=a+b%2Bc&state=" + state + tail, "a b+c"},
      {"GET /done?code=one&code=two&state=" + state + tail, "two"},
      {"GET /done?code=&state=" + state + tail, ""},
      {"GET /done?code=x=y&state=" + state + tail, "x=y"},
      {"GET /done?code=x&other&state=" + state + tail, std::nullopt},  // a piece without "="
      {"GET /done?code=x&extra=1&state=" + state + tail, "x"},
      {"GET /done?code=x&state=" + state.substr(0, 3) + "%2D%5F" + state.substr(5) + tail, "x"},
      {"GET\t/done?code=x&state=" + state + "\tHTTP/1.1", "x"},
      {"GET /done?code=x&state=" + state, "x"},  // no version, no line end
      {"  GET   /done?code=x&state=" + state + "\r\n", "x"},
      {"GET /done?code=x&state=" + state + "&" + tail, std::nullopt},  // trailing "&"
      {"GET /done?code=x&state=wrong" + tail, std::nullopt},
      {"GET /done?code=x&state=" + state + "x" + tail, std::nullopt},
      {"GET /done?code=x&state=" + state.substr(1) + tail, std::nullopt},
      {"GET /done?code=x&state=" + state + "&state=later" + tail, std::nullopt},
      {"GET /done?state=" + state + tail, std::nullopt},
      {"GET /done?code=x" + tail, std::nullopt},
      {"GET /done?" + tail, std::nullopt},  // one empty piece
      {"GET /done? HTTP/1.1", std::nullopt},
      {"GET /DONE?code=x&state=" + state + tail, std::nullopt},
      {"GET /done/?code=x&state=" + state + tail, std::nullopt},
      {"GET /favicon.ico" + tail, std::nullopt},
      {"GET /done?Code=x&state=" + state + tail, std::nullopt},
      {"GET /done?%63ode=x&state=" + state + tail, std::nullopt},  // names are not decoded
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET\n/done?code=x&state=" + state, std::nullopt},      // the target is on the second line
      {"GET\xC2\xA0/done?code=x&state=" + state + tail, "x"},  // U+00A0 is white space too
  };
  // Streaming the request names the failing case in the output.
  for (const auto& c : cases)
    EXPECT_EQ(site::match_loopback_request(c.request, state), c.code) << c.request;
}

}  // namespace
