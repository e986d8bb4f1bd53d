/*
 * Runs site::send against local TestSite servers, plain and https, to pin down how a built
 * HttpAgent behaves. It covers the headers the agent adds, which statuses come back as a Response
 * and which as a Failure, how redirects are followed and repeated, which roots it trusts, and how
 * deadlines and body limits end a request. A Failure carries the answer when one came, and
 * answer_error_text turns it into the text shown. What each server saw is read through requests()
 * and reset with clear_requests().
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "site/answers.h"
#include "site/http.h"
#include "site/root_bundle.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace {

using namespace std::chrono_literals;
using testing_support::json_reply;
using testing_support::redirect_reply;
using testing_support::Reply;
using testing_support::ScopedEnv;
using testing_support::TestSite;

const std::string kCouldNotReach =
    "Could not reach " + site::display_name() + ". Check your internet connection.";

// Headers and body_limit stay at their defaults; callers set them afterwards.
site::Request request(const std::string& method, const std::string& url, std::string body = {}) {
  site::Request r;
  r.method = method;
  r.url = url;
  r.body = std::move(body);
  return r;
}

// Records a test failure and returns an empty Response when the request failed, so the checks
// after it fail instead of crashing.
site::Response answer_of(const std::variant<site::Response, site::Failure>& result) {
  if (auto* r = std::get_if<site::Response>(&result)) return *r;
  ADD_FAILURE() << "request failed: " << std::get<site::Failure>(result).detail;
  return {};
}

// The failure text of a request that should have failed without an answer.
std::string no_answer_text(const std::variant<site::Response, site::Failure>& result) {
  // Also checks that no answer came: an error answer would be a different kind of failure.
  auto* f = std::get_if<site::Failure>(&result);
  if (!f) return "got an answer " + std::to_string(std::get<site::Response>(result).status);
  EXPECT_FALSE(f->answer.has_value());
  return site::answer_error_text(*f);
}

TEST(HttpAgent, ShippedSettings) {
  site::HttpAgent a = site::build_http_agent();
  EXPECT_EQ(a.user_agent, "varnok-razuvada/0.3.0");
  EXPECT_EQ(a.overall_timeout, 60s);
  EXPECT_EQ(a.connect_timeout, 30s);
  EXPECT_EQ(a.redirect_limit, 5);
  EXPECT_TRUE(a.extra_roots_pem.empty());
}

// Every root of the bundle is in the one store that every request shares.
TEST(HttpAgent, RootBundleIsCompiledInAndParsedIntoOneStore) {
  // Counts the certificates in the compiled-in PEM bundle by their BEGIN markers; more than 100
  // are expected.
  std::string_view bundle = site::root_bundle();
  std::size_t count = 0;
  for (auto at = bundle.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = bundle.find("BEGIN CERTIFICATE", at + 1))
    ++count;
  EXPECT_GT(count, 100u);

  // root_store returns the same store on every call, and it holds one certificate object for each
  // one in the bundle, so none of them failed to parse.
  X509_STORE* store = site::root_store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(site::root_store(), store);
  std::size_t parsed = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    parsed += X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)) != nullptr;
  EXPECT_EQ(parsed, count);
}

TEST(HttpAgent, SendsUserAgentAcceptAndBody) {
  TestSite site;
  site.answer("/api/v1/vivure/upload", json_reply(200, R"({"new":2})"));
  // 2 << 20 is 2097152 bytes, and all of it must reach the server in one request.
  site::Request up = request("POST", site.base() + "/api/v1/vivure/upload?x=1",
                             std::string(2 << 20, 'v'));  // large enough for Expect: 100-continue
  up.headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}};
  site::Response r = answer_of(site::send(site::build_http_agent(), up));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"new":2})");

  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/vivure/upload?x=1");
  EXPECT_EQ(seen[0].header("User-Agent"), "varnok-razuvada/0.3.0");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_EQ(seen[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
  EXPECT_FALSE(seen[0].has_header("Expect"));  // so no second lost waiting for "100 Continue"
  EXPECT_EQ(seen[0].body.size(), std::size_t{2 << 20});
}

TEST(HttpAgent, KeepsTheCallersAcceptAndAddsNoFormType) {
  TestSite site;
  // A form-like body with the caller's own Accept: the agent must add neither a second Accept nor
  // a Content-Type.
  site::Request r = request("POST", site.base() + "/p", "k=v");
  r.headers = {{"Accept", "application/json"}};
  site::send(site::build_http_agent(), r);
  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 1u);
  int accepts = 0;
  // Counted over every header, so that a duplicate would show.
  for (const auto& [k, v] : seen[0].headers) accepts += k == "Accept";
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_FALSE(seen[0].has_header("Content-Type"));
}

TEST(HttpAgent, StatusDecidesAnswerOrFailure) {
  TestSite site;
  // 2xx and 3xx answers, even a 304 carrying a Location, come back as a Response and the 304 is
  // not followed; a 4xx comes back as a Failure holding the answer.
  site.answer("/ok", json_reply(201, "made"));
  site.answer("/gone", json_reply(410, R"({"error":"gone"})"));
  site.answer("/moved", redirect_reply(304, "/ok"));
  auto agent = site::build_http_agent();

  EXPECT_EQ(answer_of(site::send(agent, request("GET", site.base() + "/ok"))).body, "made");
  EXPECT_EQ(answer_of(site::send(agent, request("GET", site.base() + "/moved"))).status, 304);
  auto failed = site::send(agent, request("GET", site.base() + "/gone"));
  auto* f = std::get_if<site::Failure>(&failed);
  ASSERT_TRUE(f && f->answer);
  EXPECT_EQ(f->answer->status, 410);
  EXPECT_EQ(f->answer->body, R"({"error":"gone"})");
  EXPECT_EQ(site::answer_error_text(*f), "gone");
  // A path the site has no answer for gives 404, and with no error text in the body the status
  // line is shown.
  auto missing = site::send(agent, request("GET", site.base() + "/nowhere"));
  ASSERT_TRUE(std::holds_alternative<site::Failure>(missing));
  EXPECT_EQ(site::answer_error_text(std::get<site::Failure>(missing)),
            site::display_name() + " answered with error 404.");
}

TEST(HttpAgent, FollowsFourRedirectsAndFailsOnTheFifth) {
  TestSite site;
  // With four hops, the fifth request gets the final answer. With five hops, the fifth request is
  // redirected again, so the agent stops with no answer and /five/4 is the last path the server
  // sees.
  site.redirect_chain("/four", 4, 302, json_reply(200, "end"));
  site.redirect_chain("/five", 5, 301, json_reply(200, "end"));
  auto agent = site::build_http_agent();

  EXPECT_EQ(answer_of(site::send(agent, request("GET", site.base() + "/four"))).body, "end");
  EXPECT_EQ(site.requests().size(), 5u);

  site.clear_requests();
  EXPECT_EQ(no_answer_text(site::send(agent, request("GET", site.base() + "/five"))),
            kCouldNotReach);
  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back().path, "/five/4");
}

// One redirect case: the method sent, the redirect status, and the method the agent must repeat it
// as.
struct RedirectCase {
  std::string method;
  int status;
  std::string repeated_as;  // empty: the redirect itself is the answer
};

TEST(HttpAgent, RepeatsRedirectedRequestsByMethodAndStatus) {
  // POST becomes GET on 301, 302 and 303, PUT on 303 and DELETE on 302; GET, HEAD and OPTIONS keep
  // their method. 307 and 308 for a method with a body are not followed, and the redirect is the
  // answer.
  const RedirectCase cases[] = {
      {"POST", 301, "GET"},   {"POST", 302, "GET"},
      {"POST", 303, "GET"},   {"PUT", 303, "GET"},
      {"DELETE", 302, "GET"}, {"GET", 302, "GET"},
      {"HEAD", 301, "HEAD"},  {"GET", 307, "GET"},
      {"HEAD", 308, "HEAD"},  {"OPTIONS", 307, "OPTIONS"},
      {"POST", 307, ""},      {"POST", 308, ""},
      {"PUT", 307, ""},       {"DELETE", 308, ""},
      {"PATCH", 307, ""},
  };
  TestSite site;
  site.answer("/to", json_reply(200, "arrived"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    site.clear_requests();
    site.answer("/from", redirect_reply(c.status, "/to"));
    // Only methods other than GET, HEAD and OPTIONS carry a body.
    bool bodyless = c.method == "GET" || c.method == "HEAD" || c.method == "OPTIONS";
    site::Request r = request(c.method, site.base() + "/from", bodyless ? "" : "payload");
    r.headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer secret"}};
    site::Response got = answer_of(site::send(site::build_http_agent(), r));
    auto seen = site.requests();
    ASSERT_FALSE(seen.empty());
    // The first request always carries the caller's Authorization.
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
    if (c.repeated_as.empty()) {
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    EXPECT_EQ(got.status, 200);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/to");
    EXPECT_EQ(seen[1].method, c.repeated_as);
    // A repeated request drops Authorization, even on the same site, and its body; Content-Type is
    // dropped too when the method changed to GET.
    EXPECT_FALSE(seen[1].has_header("Authorization"));
    EXPECT_EQ(seen[1].body, "");
    if (c.repeated_as != c.method) {
      EXPECT_FALSE(seen[1].has_header("Content-Type"));
    }
  }
}

TEST(HttpAgent, ResolvesLocationsAgainstTheCurrentAddress) {
  TestSite site, other;
  // A relative Location is resolved against the current URL, so ../c from /a/b/start gives /a/c
  // with its query kept. An absolute one may lead to another site, which must not receive the
  // Authorization.
  site.answer("/a/b/start", redirect_reply(302, "../c?q=1"));
  site.answer("/a/c", redirect_reply(302, other.base() + "/far"));
  other.answer("/far", json_reply(200, "far"));
  // A redirect status without a Location is returned as the answer, body and all.
  Reply bare_redirect;
  bare_redirect.status = 302;
  bare_redirect.body = "no location";
  site.answer("/bare", bare_redirect);
  site.answer("/local-file", redirect_reply(302, "file:///etc/hostname"));
  auto agent = site::build_http_agent();

  site::Request r = request("GET", site.base() + "/a/b/start");
  r.headers = {{"Authorization", "Bearer secret"}};
  EXPECT_EQ(answer_of(site::send(agent, r)).body, "far");
  EXPECT_EQ(site.requests().at(1).target, "/a/c?q=1");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));

  site::Response bare = answer_of(site::send(agent, request("GET", site.base() + "/bare")));
  EXPECT_EQ(bare.status, 302);
  EXPECT_EQ(bare.body, "no location");
  // Only http and https are ever fetched.
  EXPECT_EQ(no_answer_text(site::send(agent, request("GET", site.base() + "/local-file"))),
            kCouldNotReach);
}

TEST(HttpAgent, IgnoresProxySettings) {
  // Every proxy variable points at a port with nothing listening, and the no-proxy lists are
  // unset, so any use of a proxy would fail the request.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing_support::dead_port());
  ScopedEnv e1("http_proxy", dead), e2("https_proxy", dead), e3("HTTPS_PROXY", dead),
      e4("ALL_PROXY", dead), e5("all_proxy", dead), e6("no_proxy", std::nullopt),
      e7("NO_PROXY", std::nullopt);
  TestSite plain, secure(TestSite::Scheme::https);
  plain.answer("/p", json_reply(200, "plain"));
  secure.answer("/s", json_reply(200, "secure"));
  site::HttpAgent agent = site::build_http_agent();
  // extra_roots_pem adds the test site's certificate to the trusted roots of this agent only.
  agent.extra_roots_pem = secure.certificate_pem();
  EXPECT_EQ(answer_of(site::send(agent, request("GET", plain.base() + "/p"))).body, "plain");
  EXPECT_EQ(answer_of(site::send(agent, request("GET", secure.base() + "/s"))).body, "secure");
}

TEST(HttpAgent, TrustsOnlyTheBuiltInRoots) {
  TestSite secure(TestSite::Scheme::https);
  secure.answer("/s", json_reply(200, "secure"));
  // The machine's trust settings pointing at the site's certificate change nothing.
  testing_support::TempDir dir;
  testing_support::write_file(dir.path / "site.pem", secure.certificate_pem());
  // SSL_CERT_FILE and SSL_CERT_DIR, which OpenSSL reads for its default verify paths, both lead to
  // the site's certificate, yet the default agent must still refuse the site.
  ScopedEnv file("SSL_CERT_FILE", (dir.path / "site.pem").string());
  ScopedEnv folder("SSL_CERT_DIR", dir.str());

  EXPECT_EQ(
      no_answer_text(site::send(site::build_http_agent(), request("GET", secure.base() + "/s"))),
      kCouldNotReach);
  // Only the agent's own extra root makes the same site trusted.
  site::HttpAgent trusting = site::build_http_agent();
  trusting.extra_roots_pem = secure.certificate_pem();
  EXPECT_EQ(answer_of(site::send(trusting, request("GET", secure.base() + "/s"))).body, "secure");
}

// Connections made at once on many threads, the first ones among them, share
// the roots; each is still verified against its own agent's.
TEST(HttpAgent, ParallelRequestsShareTheRootsAndKeepTheirOwnTrust) {
  TestSite secure(TestSite::Scheme::https);
  secure.answer("/s", json_reply(200, "secure"));
  site::HttpAgent trusting = site::build_http_agent();
  trusting.extra_roots_pem = secure.certificate_pem();
  // Eight threads start together: odd ones use the trusting agent and must get the body, even ones
  // a default agent and must fail.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      // Even indices build a fresh default agent inside their own thread.
      auto result = site::send(i % 2 ? trusting : site::build_http_agent(),
                               request("GET", secure.base() + "/s"));
      if (auto* r = std::get_if<site::Response>(&result))
        got[i] = r->body;
      else
        got[i] = site::answer_error_text(std::get<site::Failure>(result));
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], i % 2 ? "secure" : kCouldNotReach) << i;
}

TEST(HttpAgent, UnreachableAddressesGiveNoAnswer) {
  auto agent = site::build_http_agent();
  agent.overall_timeout = 2s;
  // A closed port, a port out of range, a host with a space, and a name under .invalid, which
  // never resolves, all give the no-answer text.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing_support::dead_port());
  for (const std::string& url :
       {dead + "/x", std::string("http://127.0.0.1:123456789012345/x"),
        std::string("https://exa mple.invalid/x"), std::string("http://name.invalid/x")}) {
    EXPECT_EQ(no_answer_text(site::send(agent, request("GET", url))), kCouldNotReach) << url;
  }
}

TEST(HttpAgent, NoHeadBeforeTheDeadlineIsNoAnswer) {
  TestSite site;
  Reply slow = json_reply(200, "late");
  slow.delay = 60s;  // cut short when the site shuts down
  site.answer("/slow", slow);
  auto agent = site::build_http_agent();
  agent.overall_timeout = 300ms;
  // The time taken shows that the 300 ms deadline ended the request: at least about that long, and
  // far less than the site's 60 s delay.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(no_answer_text(site::send(agent, request("GET", site.base() + "/slow"))),
            kCouldNotReach);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 30s);  // the deadline ended it, not the site
}

TEST(HttpAgent, DeadlineCoversEveryRedirect) {
  // Each answer comes well inside the deadline; the three together do not.
  TestSite site;
  Reply hop = redirect_reply(302, "/b");
  hop.delay = 600ms;
  site.answer("/a", hop);
  hop.headers = {{"Location", "/c"}};
  // The /a reply is reused for /b with only its Location changed, so it keeps the 600 ms delay.
  site.answer("/b", hop);
  Reply end = json_reply(200, "end");
  end.delay = 600ms;
  site.answer("/c", end);
  auto agent = site::build_http_agent();
  // The three replies take 1800 ms in all against a 1500 ms deadline: the deadline runs across the
  // redirects, not per request.
  agent.overall_timeout = 1500ms;
  EXPECT_EQ(no_answer_text(site::send(agent, request("GET", site.base() + "/a"))), kCouldNotReach);
  // Past a redirect at least (on a loaded machine the cut may come before /c).
  EXPECT_GE(site.requests().size(), 2u);
}

TEST(HttpAgent, BodyUnfinishedAtTheDeadlineIsABodyError) {
  TestSite site;
  // 49 bytes sent one at a time every 100 ms take about 4.9 s, past the 1500 ms deadline. Because
  // the head already came, the result is a Response with body_error, not no answer.
  Reply trickle = json_reply(200, R"({"new":1})" + std::string(40, ' '));
  trickle.chunk = 1;
  trickle.pace = 100ms;  // 5 s for the body; the head comes at once
  site.answer("/trickle", trickle);
  auto agent = site::build_http_agent();
  agent.overall_timeout = 1500ms;
  site::Response r = answer_of(site::send(agent, request("GET", site.base() + "/trickle")));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body_error.has_value());
  EXPECT_FALSE(site::answer_as(r, site::read_upload_result).ok());
}

TEST(HttpAgent, BodyBrokenOffIsABodyError) {
  TestSite site;
  Reply cut = json_reply(200, R"({"new":1})");
  // The server closes after 4 body bytes; what arrived is kept in body, and body_error is set.
  cut.cut_after = 4;
  site.answer("/cut", cut);
  site::Response r =
      answer_of(site::send(site::build_http_agent(), request("GET", site.base() + "/cut")));
  EXPECT_TRUE(r.body_error.has_value());
  EXPECT_EQ(r.body, R"({"ne)");
  EXPECT_FALSE(site::answer_as(r, site::read_upload_result).ok());
}

TEST(HttpAgent, BodyLimitStopsReading) {
  TestSite site;
  site.answer("/big", json_reply(200, std::string(100, 'x')));
  site.answer("/huge-error", json_reply(503, std::string(site::kErrorBodyLimit + 1, ' ')));
  site.answer("/error", json_reply(503, std::string(site::kErrorBodyLimit - 20, ' ') +
                                            R"({"error":"down"})"));
  auto agent = site::build_http_agent();
  agent.overall_timeout = std::chrono::minutes(10);  // megabytes on a loaded machine

  site::Request r = request("GET", site.base() + "/big");
  // A caller's body_limit of 10 stops the read at 10 bytes and sets body_over_limit, which is not
  // a body error; a limit equal to the body's 100 bytes is not over.
  r.body_limit = 10;
  site::Response big = answer_of(site::send(agent, r));
  EXPECT_TRUE(big.body_over_limit);
  EXPECT_FALSE(big.body_error.has_value());
  EXPECT_EQ(big.body, std::string(10, 'x'));
  r.body_limit = 100;
  EXPECT_FALSE(answer_of(site::send(agent, r)).body_over_limit);

  // Error answers are read up to kErrorBodyLimit whatever the request's limit. One byte more is
  // cut at the limit and gives the status line, while an error object ending just inside the limit
  // is still found.
  auto huge = site::send(agent, request("GET", site.base() + "/huge-error"));
  auto& failure = std::get<site::Failure>(huge);
  ASSERT_TRUE(failure.answer);
  EXPECT_TRUE(failure.answer->body_over_limit);
  EXPECT_EQ(failure.answer->body.size(), site::kErrorBodyLimit);
  EXPECT_EQ(site::answer_error_text(failure), site::display_name() + " answered with error 503.");
  EXPECT_EQ(site::answer_error_text(
                std::get<site::Failure>(site::send(agent, request("GET", site.base() + "/error")))),
            "down");
  // A caller's smaller limit is for good answers; an error answer still gives its text.
  site::Request capped = request("GET", site.base() + "/error");
  capped.body_limit = 10;
  EXPECT_EQ(site::answer_error_text(std::get<site::Failure>(site::send(agent, capped))), "down");
}

TEST(HttpAgent, AnswerWithoutALimitOfItsOwnIsReadUpTo64MiB) {
  TestSite site;
  const std::string json = R"({"new":1})";
  Reply at_cap = json_reply(200, json);
  // padding fills the body out to exactly kAnswerBodyLimit bytes while keeping the JSON readable.
  at_cap.padding = site::kAnswerBodyLimit - json.size();
  site.answer("/at-cap", at_cap);
  Reply over = at_cap;
  ++over.padding;
  site.answer("/over", over);
  auto agent = site::build_http_agent();
  agent.overall_timeout = std::chrono::minutes(10);  // 64 MiB on a loaded machine

  site::Response whole = answer_of(site::send(agent, request("POST", site.base() + "/at-cap")));
  EXPECT_FALSE(whole.body_error.has_value());
  EXPECT_EQ(whole.body.size(), site::kAnswerBodyLimit);
  EXPECT_TRUE(site::answer_as(whole, site::read_upload_result).ok());

  // One byte past kAnswerBodyLimit, with no body_limit of the request's own, is a body error and
  // nothing is kept. A caller's limit, by contrast, keeps what was read.
  site::Response cut = answer_of(site::send(agent, request("POST", site.base() + "/over")));
  EXPECT_TRUE(cut.body_error.has_value());
  EXPECT_TRUE(cut.body.empty());  // nothing of it is kept
  EXPECT_FALSE(site::answer_as(cut, site::read_upload_result).ok());
}

}  // namespace
