/*
 * Runs the browser way of linking. It listens on an ephemeral loopback port and opens the site's
 * link page. The page address carries the PKCE challenge, that port, a random state and the
 * encoded device name. The listener is then polled without blocking until cancellation, timeout,
 * or a connection whose first line targets /done? with a code and the matching state. That code is
 * exchanged with the verifier. Any other connection gets a 404 and the wait goes on.
 */
#include "site/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/crypto.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/utf8.h"
#include "site/endpoints.h"
#include "site/link_flow.h"
#include "site/pkce.h"

namespace site {

namespace {

// The page sent to the browser once the request matched, also exported as kLinkedPage.
constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>varnok Vede</title>"
    "<body style=\"font:16px system-ui;background:#0f1512;color:#e9e6d8;display:grid;"
    "place-items:center;height:100vh;margin:0\">"
    "<div style=\"text-align:center\">"
    "<h1 style=\"color:#d4a44c;font-size:22px\">This computer is linked</h1>"
    "<p>You can close this tab and go back to varnok Vede.</p></div>";
// Pins the page's byte length, so any edit to the text must update this number.
static_assert(kPage.size() == 345);

constexpr const char* kNoPort =
    "Could not open a local port for linking. Use Link with a code instead.";
constexpr const char* kNoBrowser = "Could not open your browser. Use Link with a code instead.";
constexpr const char* kOutOfTime = "Linking ran out of time. Try again.";
// A request gets a single read of at most this many bytes. A first line that has not arrived
// within it does not match.
constexpr std::size_t kReadLimit = 4096;

// Length in bytes of the Unicode white-space character at `i`, or 0 when
// there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  // White space is judged on the decoded character, so multi-byte Unicode spaces also separate
  // words.
  return base::is_white_space(base::decode_utf8_at(s, i, len)) ? len : 0;
}

// The second white-space-separated word of a line, if any.
std::optional<std::string_view> second_word(std::string_view line) {
  // The first pass skips the first word, and the second pass returns the next one. For example,
  // "GET /done?x HTTP/1.1" gives "/done?x". A line ending before a second word gives none.
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size()) {
      std::size_t ws = white_space_at(line, i);
      if (ws == 0) break;
      i += ws;
    }
    if (i == line.size()) return std::nullopt;
    std::size_t start = i;
    while (i < line.size() && white_space_at(line, i) == 0) ++i;
    if (word == 1) return line.substr(start, i - start);
  }
  return std::nullopt;
}

// Compares the state without leaking, by timing, how much of it was right.
bool same_state(std::string_view received, std::string_view expected) {
  // Only the length check can end early. Equal-length inputs are compared in full.
  return received.size() == expected.size() &&
         CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

// Serves one connection. Returns the outcome when the request completed the
// linking, none when it got the 404 reply and the waiting goes on.
std::optional<base::Result<Linked>> serve_connection(int fd, const std::string& expected_state,
                                                     const std::string& verifier,
                                                     const LinkWaits& waits) {
  // Clears O_NONBLOCK so that recv waits up to read_timeout rather than returning at once.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto usec = std::chrono::duration_cast<std::chrono::microseconds>(waits.read_timeout).count();
  // 5000 ms becomes 5 s and 0 µs.
  timeval tv{static_cast<time_t>(usec / 1'000'000), static_cast<suseconds_t>(usec % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  char buffer[kReadLimit];
  // A timeout, a close or an error leaves n at 0 or below. That gives an empty request, which
  // fails to match and gets the 404.
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  std::string_view request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);

  auto code = match_loopback_request(request, expected_state);
  if (!code) {
    (void)base::write_all(fd, loopback_reply("404 Not Found", "Not found"), base::Channel::socket);
    return std::nullopt;
  }
  (void)base::write_all(fd, loopback_reply("200 OK", kPage), base::Channel::socket);
  // Success or failure alike is returned, which ends the accept loop.
  return exchange_link_code(*code, verifier);
}

}  // namespace

const std::string_view kLinkedPage = kPage;

// A '%' followed by two hex digits becomes that byte, '+' becomes a space, and any other '%' is
// kept as it is. For example, "a%20b+c" gives "a b c". Invalid UTF-8 in the decoded bytes is
// replaced by lossy_utf8.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = base::hex_value(text[i + 1]);
      int low = base::hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += c == '+' ? ' ' : c;
  }
  return base::lossy_utf8(bytes);
}

// Works byte by byte, so each byte of a multi-byte UTF-8 character becomes its own uppercase %XX.
// A space becomes %20.
std::string encode_device_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string link_page_address(const std::string& base, const std::string& challenge,
                              std::uint16_t port, const std::string& state,
                              const std::string& device) {
  // Only the device name is encoded, so the challenge and state must already be URL-safe.
  return base + "/link?challenge=" + challenge + "&port=" + std::to_string(port) +
         "&state=" + state + "&name=" + encode_device_name(device);
}

// Content-Length comes from the body's byte count. Connection: close means one reply per
// connection.
std::string loopback_reply(std::string_view status, std::string_view body) {
  std::string reply = "HTTP/1.1 ";
  reply += status;
  reply += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

std::optional<std::string> match_loopback_request(std::string_view request,
                                                  std::string_view expected_state) {
  std::string text = base::lossy_utf8(request);
  std::string_view line = text;
  // Only the first line is parsed, up to the first '\n'.
  line = line.substr(0, line.find('\n'));
  auto target = second_word(line);
  constexpr std::string_view kPrefix = "/done?";
  // Any other target, such as a browser's favicon request, gets the 404.
  if (!target || !target->starts_with(kPrefix)) return std::nullopt;
  std::string_view query = target->substr(kPrefix.size());

  std::optional<std::string> code, state;
  // Every piece needs an '='. A piece without one, including the empty piece of a doubled or
  // trailing '&', rejects the whole request. When a name repeats, the last value wins.
  for (std::size_t pos = 0;;) {
    std::size_t amp = query.find('&', pos);
    std::string_view piece = query.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = piece.substr(0, eq);
    if (name == "code") code = percent_decode(piece.substr(eq + 1));
    if (name == "state") state = percent_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  // Both fields are required, and the state must match in full.
  if (!code || !state || !same_state(*state, expected_state)) return std::nullopt;
  return code;
}

base::Result<Linked> run_browser_way(const std::string& device, const LinkCalls& calls) {
  // SOCK_CLOEXEC keeps the socket from being inherited by processes started later, such as a
  // browser opener.
  base::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return base::fail(kNoPort);
  int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to loopback only. Port 0 lets the kernel choose, and getsockname below reads the chosen
  // port back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 128) != 0)
    return base::fail(kNoPort);

  // A non-blocking listener makes accept return EAGAIN at once, so the loop can check cancellation
  // and the time limit between sleeps.
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return base::fail(base::os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return base::fail(base::os_error_text(errno));
  std::uint16_t port = ntohs(addr.sin_port);

  // The verifier stays local for the exchange. Only the challenge and state go into the address.
  site::PkcePair pair = make_pkce_pair();
  std::string state = make_random_string(24);
  std::string address = link_page_address(site_base(), pair.challenge, port, state, device);
  // The listener is already bound, so the browser can connect as soon as the page redirects.
  if (!calls.open_url(address)) return base::fail(kNoBrowser);

  auto began = calls.now();
  for (;;) {
    if (calls.cancelled()) return base::fail(kLinkCancelled);
    // Gives up only after strictly more than time_limit has passed.
    if (calls.now() - began > calls.waits.time_limit) return base::fail(kOutOfTime);
    int conn;
    do {
      // Retries when a signal interrupts accept.
      conn = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (conn < 0 && errno == EINTR);
    if (conn < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        calls.sleep(calls.waits.accept_every);
        continue;
      }
      return base::fail("Linking failed: " + base::os_error_text(errno));
    }
    // Closed only after the token request, when there is one.
    base::Fd connection(conn);
    if (auto outcome = serve_connection(connection.get(), state, pair.verifier, calls.waits))
      return *outcome;
  }
}

}  // namespace site
