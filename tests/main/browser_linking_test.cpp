// Whole linkings the browser way, in which the test plays the browser against
// the real listener, on the fake shell and the loopback test site.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "main/link_fixture.h"
#include "site/loopback.h"
#include "site/pkce.h"

namespace {

using namespace link_test;

// Connects to ip:port; -1 with errno set when that fails.
int connect_to(const char* ip, int port) {
  // The descriptor is opened with SOCK_CLOEXEC so it is not carried into any program the test
  // process may start.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  // On failure errno is saved before close and put back after it, because close may change errno
  // and callers such as refused read it after this returns.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Sends `request` (nothing when empty) and reads until the listener closes.
std::string round_trip(int port, const std::string& request) {
  // A failed connect comes back as text rather than a reply, so the EXPECT_EQ against a whole
  // reply fails and prints why.
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return "connect failed: " + std::string(std::strerror(errno));
  // A 5 second receive timeout makes recv fail if the listener never closes, so a hung listener
  // ends the read loop and fails the comparison instead of hanging the test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // MSG_NOSIGNAL makes a send to a connection the listener already closed return an error instead
  // of raising SIGPIPE in the test process.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[1024];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

// True only when the connect itself failed with ECONNREFUSED, meaning nothing accepts on that
// address and port; any other error, or a connection that succeeds and is closed at once, counts
// as not refused.
bool refused(const char* ip, int port) {
  int fd = connect_to(ip, port);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == ECONNREFUSED;
}

// Every byte as %XX, as a browser may send a value.
std::string encode_all(const std::string& text) {
  std::string out;
  char piece[4];
  for (unsigned char c : text) {
    // Each piece is "%" plus two uppercase hex digits, three characters plus the terminator, which
    // is why `piece` holds 4; "%%" prints a literal percent sign.
    std::snprintf(piece, sizeof piece, "%%%02X", c);
    out += piece;
  }
  return out;
}

// The tests compare whole responses byte for byte: kNotFound is expected for every stray request
// and kLinkedReply for an accepted return.
const std::string kNotFound = site::loopback_reply("404 Not Found", "Not found");
const std::string kLinkedReply = site::loopback_reply("200 OK", site::kLinkedPage);

class BrowserLinking : public LinkFixture {
 protected:
  // Each fake sleep of the linking's wait also pauses 2 ms of real time, so the test has real time
  // to connect before the wait runs out; the timeout case sets it to 0 so its 4001 sleeps pass at
  // once.
  BrowserLinking() { clock->real_pause = 2ms; }

  // The page the linking opened, read as the browser would.
  struct Page {
    std::string url;
    std::map<std::string, std::string> query;
    int port = 0;
    std::string state;
  };
  // Polls the fake shell's opened URLs up to 1000 times, 5 ms apart, and parses the first one. A
  // URL outside base()/link? comes back with only `url` set, so the caller's assertions print it.
  // Values are split on "&" and the first "=" but not percent-decoded, so "name" stays
  // "Test%20Box". Example: "port=4711&state=ab" gives port 4711 and state "ab"; a piece without
  // "=" maps to "".
  std::optional<Page> opened_page() {
    for (int i = 0; i < 1000; ++i) {
      auto urls = fake_shell::opened_urls(app);
      if (!urls.empty()) {
        Page page;
        page.url = urls[0];
        const std::string prefix = site.base() + "/link?";
        if (!page.url.starts_with(prefix)) return page;
        std::string query = page.url.substr(prefix.size());
        for (std::size_t pos = 0; pos <= query.size();) {
          std::size_t amp = std::min(query.find('&', pos), query.size());
          std::string piece = query.substr(pos, amp - pos);
          std::size_t eq = piece.find('=');
          page.query[piece.substr(0, eq)] = eq == std::string::npos ? "" : piece.substr(eq + 1);
          pos = amp + 1;
        }
        // atoi yields 0 when the port is missing or not a number.
        page.port = std::atoi(page.query["port"].c_str());
        page.state = page.query["state"];
        return page;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // The query goes in verbatim, so each caller chooses its encoding; the Host header names the
  // listener's own address and port.
  std::string done_request(const std::string& query, int port) {
    return "GET /done?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: test\r\n\r\n";
  }
};

// The token answer is held back 100 ms and its time recorded, so the test can show that the
// listener's reply came only after the token exchange finished.
TEST_F(BrowserLinking, OnlyTheReturnWithTheRightStateLinks) {
  std::atomic<std::int64_t> token_answered{0};
  site.answer_with(kToken, [&](const testing_support::ReceivedRequest&) {
    std::this_thread::sleep_for(100ms);
    token_answered = std::chrono::steady_clock::now().time_since_epoch().count();
    return json_reply(200, std::string(R"({"user":"ana","token":")") + kNewKey + R"("})");
  });
  vede::start_linking(app, shared, false);
  auto page = opened_page();
  ASSERT_TRUE(page);
  const std::string challenge = page->query["challenge"];
  // 43 characters is the unpadded base64url length of a 32 byte digest, the size of a PKCE S256
  // challenge; the state must be 24 characters from the base64url alphabet.
  ASSERT_EQ(challenge.size(), 43u);
  ASSERT_EQ(page->state.size(), 24u);
  EXPECT_EQ(page->state.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(page->url, site.base() + "/link?challenge=" + challenge +
                           "&port=" + std::to_string(page->port) + "&state=" + page->state +
                           "&name=Test%20Box");
  const int port = page->port;
  const std::string expected = page->state;

  EXPECT_TRUE(refused("127.0.0.2", port)) << "the listener is not bound to 127.0.0.1 alone";

  // Each of these gets the 404 reply, and the waiting goes on.
  const std::vector<std::string> strays = {
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      done_request("code=abc&state=" + expected + "x", port),
      done_request("state=" + expected, port),
      done_request("code=abc&junk&state=" + expected, port),
      done_request("code=abc&state=" + expected + "&", port),
      "GET /DONE?code=abc&state=" + expected + " HTTP/1.1\r\n\r\n",
      "",  // a connection that sends nothing
  };
  for (const auto& stray : strays) EXPECT_EQ(round_trip(port, stray), kNotFound) << stray;
  // After all the strays the linking still waits and no token request has reached the site.
  EXPECT_TRUE(state().linking);
  EXPECT_TRUE(site.requests_to(kToken).empty());

  // The return: the later code wins, "+" is a space, the state is encoded.
  EXPECT_EQ(
      round_trip(port, done_request(
                           "code=first&code=a+b%2Fc%E2%82%AC&state=" + encode_all(expected), port)),
      kLinkedReply);
  // Read after round_trip returned, that is after the listener closed the connection; it must not
  // be earlier than the token answer's time.
  auto closed_at = std::chrono::steady_clock::now().time_since_epoch().count();
  // Waits for the linking threads, so the state and site records read below are final.
  threads->join();
  EXPECT_GE(closed_at, token_answered.load()) << "closed before the token answer arrived";

  auto tokens = site.requests_to(kToken);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].method, "POST");
  EXPECT_EQ(tokens[0].header("Content-Type"), "application/json");
  const std::string verifier = nlohmann::json::parse(tokens[0].body).value("verifier", "");
  EXPECT_EQ(site::pkce_challenge(verifier), challenge);
  // The body carries the decoded code ("first" lost to the later code, "+" read as a space, %2F as
  // "/" and %E2%82%AC as the euro sign's bytes), with code before verifier, and the verifier must
  // hash to the page's challenge.
  EXPECT_EQ(tokens[0].body, "{\"code\":\"a b/c\xE2\x82\xAC\",\"verifier\":\"" + verifier + "\"}");

  vede::AppState s = state();
  EXPECT_FALSE(s.linking);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(s.upload_key == std::optional<std::string>(kNewKey)) << "upload key not replaced";
  EXPECT_EQ(s.config.account_name, "ana");
  EXPECT_TRUE(fake_shell::stored_key(app) == kNewKey)
      << "the password store does not hold the new key";
  EXPECT_TRUE(uploaded_once_with(kNewKey)) << "no single forced upload with the new key";
  EXPECT_TRUE(refused("127.0.0.1", port)) << "the listener outlived the linking";
}

// Every case starts from a reset fixture, sets up the site, starts a browser linking, plays the
// browser (or not) and then checks the error text and that the port refuses connections.
TEST_F(BrowserLinking, EveryFailureEndsTheWaitingAndClosesTheListener) {
  using Browser = std::function<void(int port, const std::string& expected)>;
  const Browser returns = [&](int port, const std::string& expected) {
    EXPECT_EQ(round_trip(port, done_request("code=c&state=" + expected, port)), kLinkedReply);
  };
  struct Case {
    const char* what;
    std::function<void()> script;
    Browser browser;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a 202 without a Linked", [&] { site.answer(kToken, json_reply(202, "")); }, returns,
       site::unreadable_answer_text()},
      {"the token refused",
       [&] { site.answer(kToken, json_reply(400, R"({"error":"Code expired."})")); }, returns,
       "Code expired."},
      {"cancelled", [] {}, [&](int, const std::string&) { shared->cancel_linking = true; },
       "Linking was cancelled."},
      {"nobody comes back", [&] { clock->real_pause = 0ms; }, nullptr,
       "Linking ran out of time. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.script();
    vede::start_linking(app, shared, false);
    auto page = opened_page();
    ASSERT_TRUE(page);
    if (c.browser) c.browser(page->port, page->state);
    threads->join();
    expect_failed_with(c.error);
    EXPECT_TRUE(refused("127.0.0.1", page->port)) << "the listener outlived the linking";
    if (!c.browser) {
      EXPECT_EQ(clock->sleeps, 4001);  // 4000 x 150 ms = 600 s still waits
    }
    // Put back for the next case, since the timeout case set it to 0.
    clock->real_pause = 2ms;
  }

  reset();
  // fail_open_url makes the fake browser opener fail, so the linking ends before any page can come
  // back.
  fake_shell::set_options(app,
                          {.config_dir = (dir.path / "config").string(), .fail_open_url = true});
  link(false);
  expect_failed_with("Could not open your browser. Use Link with a code instead.");
  // The opener is asked exactly once and its failure ends the linking at once.
  EXPECT_EQ(fake_shell::urls_awaited(app).size(), 1u) << "the opener's verdict decides";
}

}  // namespace
