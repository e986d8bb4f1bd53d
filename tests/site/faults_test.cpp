// The site client against sites that misbehave: bytes that are not HTTP, a
// head cut short, redirects that go round in circles.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "site/answers.h"
#include "site/http.h"
#include "support/raw_server.h"
#include "support/scoped_env.h"
#include "support/test_site.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RawServer;
using testing_support::redirect_reply;
using testing_support::TestSite;

// The text answer_error_text gives when no answer came at all; every fault in this file must end
// in it.
const std::string kCouldNotReach =
    "Could not reach " + site::display_name() + ". Check your internet connection.";

site::Request get(const std::string& url) {
  site::Request r;
  r.url = url;
  return r;
}

// The failure text when the request got no answer at all; a description of
// what came back otherwise.
std::string no_answer_text(const std::variant<site::Response, site::Failure>& result) {
  const auto* failure = std::get_if<site::Failure>(&result);
  // Any Response or error answer is described in words that can never equal kCouldNotReach, so
  // such a result fails the check and shows what came back.
  if (!failure) return "an answer with status " + std::to_string(std::get<0>(result).status);
  if (failure->answer)
    return "an error answer with status " + std::to_string(failure->answer->status);
  return site::answer_error_text(*failure);
}

TEST(MisbehavingSite, AnythingButAnHttpHeadIsNoAnswer) {
  // 200000 bytes, used both for a single header line and for a head that never ends; both must
  // count as no answer.
  const std::string long_line(200'000, 'A');
  const std::vector<std::pair<const char*, std::string>> replies = {
      {"nothing at all", ""},
      {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"text without a status line", "<html>hello</html>\r\n\r\n"},
      {"binary bytes", std::string("\x00\x01\x02\xff\xfe\x80\r\n\r\n", 10)},
      {"status line cut short", "HTTP/1.1 20"},
      {"status without a number", "HTTP/1.1 OK\r\n\r\n"},
      {"head never ends", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}"},
      {"giant header line", "HTTP/1.1 200 OK\r\nX-Filler: " + long_line + "\r\n\r\n{}"},
      {"endless head", "HTTP/1.1 200 OK\r\n" + long_line},
  };
  auto agent = site::build_http_agent();
  // A short deadline, so replies that never finish a head end within seconds.
  agent.overall_timeout = 5s;
  for (const auto& [what, reply] : replies) {
    // Each reply gets its own server, and exactly one connection must reach it: a broken answer is
    // not retried.
    RawServer raw(reply);
    EXPECT_EQ(no_answer_text(site::send(agent, get(raw.base() + "/api/v1/sync/prices"))),
              kCouldNotReach)
        << what;
    EXPECT_EQ(raw.connections(), 1) << what;
  }
}

TEST(MisbehavingSite, BodyCutShortOfItsLengthIsUnreadable) {
  // The head is whole; the body stops before Content-Length says it ends.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"new\":1}");
  // The head parses, so the result is a Response; the short body sets body_error, and answer_as
  // refuses it.
  auto result = site::send(site::build_http_agent(), get(raw.base() + "/upload"));
  const auto* answer = std::get_if<site::Response>(&result);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->body_error.has_value());
  EXPECT_FALSE(site::answer_as(*answer, site::read_upload_result).ok());
}

TEST(MisbehavingSite, RedirectLoopsEndAfterFiveRequests) {
  TestSite site;
  // Loops of one hop, two hops, and an absolute address with a changing query; each ends as no
  // answer, with five requests made.
  site.answer("/self", redirect_reply(302, "/self"));
  site.answer("/ping", redirect_reply(301, "/pong"));
  site.answer("/pong", redirect_reply(308, "/ping"));
  site.answer("/absolute", redirect_reply(307, site.base() + "/absolute?again"));
  for (const std::string path : {"/self", "/ping", "/absolute"}) {
    // The request log is cleared per path, so the count covers that path's requests only.
    site.clear_requests();
    EXPECT_EQ(no_answer_text(site::send(site::build_http_agent(), get(site.base() + path))),
              kCouldNotReach)
        << path;
    EXPECT_EQ(site.requests().size(), 5u) << path;
  }
}

}  // namespace
