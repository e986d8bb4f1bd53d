/*
 * A scripted loopback site built on an httplib server, or an SSL server using an in-memory
 * self-signed EC certificate, with every method on every path routed to Impl::handle. handle
 * copies the request, and reply_for records it and picks the scripted Reply under the mutex.
 * handle then shapes the response: a delay first, then a padded body streamed by a content
 * provider, or a body sent in paced pieces or cut short. The same mutex and condition variable
 * guard the received list, the scripts and the stopping flag; notifications wake both
 * wait_for_requests and paused handlers.
 */
#include "support/test_site.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Lengths are compared first because strncasecmp compares only the first n bytes, so "Host" and
  // "Hosts" must not match.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string header_value(const HeaderList& headers, std::string_view name) {
  // When a name repeats, the first value is the one returned.
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
  Identity() {
    // The certificate is self-issued: the subject name is copied to the issuer, and the same key
    // signs it.
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()));
    // Valid from one hour before now until 24 hours after now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // CA:TRUE lets the certificate serve as its own trust anchor, and the subject alternative
    // names cover both the IP address and localhost.
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (!ext) throw std::runtime_error("cannot make a test certificate");
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("cannot sign");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into pem before
    // BIO_free releases it.
    long len = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
  }
  ~Identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
};

}  // namespace

Reply json_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Reply redirect_reply(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

bool ReceivedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

std::string ReceivedRequest::header(std::string_view name) const {
  return header_value(headers, name);
}

struct TestSite::Impl {
  Scheme scheme;
  std::unique_ptr<Identity> identity;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;

  // Mutable so that const readers such as requests() and wait_for_requests can lock and wait.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<ReceivedRequest> received;
  struct Script {
    std::vector<Reply> replies;
    // next indexes the reply to send; when make is set it takes precedence and replies is not
    // used.
    std::size_t next = 0;
    std::function<Reply(const ReceivedRequest&)> make;
  };
  std::map<std::string, Script> scripts;

  // Sleeps for `d` unless the site shuts down first; false when it does.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // The predicate makes wait_for return true once stopping is set, so after the negation true
    // means the full delay ran out.
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }

  Reply reply_for(const ReceivedRequest& req) {
    std::function<Reply(const ReceivedRequest&)> make;
    {
      std::lock_guard lock(mutex);
      // The request is recorded and waiters are woken before the script lookup, so requests that
      // get a 404 are counted too.
      received.push_back(req);
      changed.notify_all();
      auto it = scripts.find(req.path);
      if (it == scripts.end()) {
        Reply none;
        none.status = 404;
        return none;
      }
      Script& s = it->second;
      if (!s.make) {
        Reply r = s.replies[s.next];
        // next stops at the last index, so replies A, B, C are sent as A, B, C, C, C and so on.
        if (s.next + 1 < s.replies.size()) ++s.next;
        return r;
      }
      make = s.make;
    }
    // make is copied out and called after the lock is released, so a slow callback does not block
    // other requests or the test's readers.
    return make(req);
  }

  void handle(const httplib::Request& in, httplib::Response& out) {
    ReceivedRequest req;
    req.method = in.method;
    req.target = in.target;
    req.path = in.path;
    req.body = in.body;
    for (const auto& [k, v] : in.headers) {
      // httplib adds the peer's addresses as pseudo headers.
      if (same_name(k, "REMOTE_ADDR") || same_name(k, "REMOTE_PORT") ||
          same_name(k, "LOCAL_ADDR") || same_name(k, "LOCAL_PORT"))
        continue;
      req.headers.emplace_back(k, v);
    }
    Reply reply = reply_for(req);
    // If shutdown cuts the delay short, the answer is 503 instead of the scripted reply.
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
      out.status = 503;
      return;
    }
    out.status = reply.status;
    std::string type = "text/plain";
    // Content-Type is kept apart and passed to set_content or the content provider, which set that
    // header themselves; all other headers are copied.
    for (const auto& [k, v] : reply.headers) {
      if (same_name(k, "Content-Type"))
        type = v;
      else
        out.headers.emplace(k, v);
    }
    if (reply.padding > 0) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      // The announced length is body plus padding. Calls at offsets inside the body send body
      // bytes, and later calls send up to 64 KiB of spaces from one shared static buffer, so the
      // padding is never held in memory.
      out.set_content_provider(
          body->size() + reply.padding, type,
          [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static const std::string spaces(1 << 16, ' ');
            if (offset < body->size()) {
              std::size_t n = std::min(length, body->size() - offset);
              return sink.write(body->data() + offset, n);
            }
            return sink.write(spaces.data(), std::min(length, spaces.size()));
          });
      return;
    }
    if (reply.chunk == 0 && !reply.cut_after) {
      out.set_content(reply.body, type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // A chunk of 0 means each piece is limited only by what httplib asks for.
    std::size_t chunk = reply.chunk ? reply.chunk : body->size();
    // If cut_after is larger than the body it is clamped to the body size. Example: a 100-byte
    // body, cut_after 40 and chunk 16 give writes of 16, 16 and 8 bytes, then false at offset 40,
    // so the client gets 40 of the announced 100 bytes.
    std::size_t stop_at = std::min(reply.cut_after.value_or(body->size()), body->size());
    auto pace = reply.pace;
    out.set_content_provider(body->size(), type,
                             [this, body, chunk, stop_at, pace](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= stop_at) return false;  // drops the connection
                               // The pace wait comes before every piece except the first; shutdown
                               // during the wait drops the connection.
                               if (offset > 0 && pace.count() > 0 && !pause(pace)) return false;
                               std::size_t n = std::min({chunk, length, stop_at - offset});
                               sink.write(body->data() + offset, n);
                               return true;
                             });
  }
};

TestSite::TestSite(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.scheme = scheme;
  if (scheme == Scheme::https) {
    im.identity = std::make_unique<Identity>();
    im.server = std::make_unique<httplib::SSLServer>(im.identity->cert, im.identity->key);
  } else {
    im.server = std::make_unique<httplib::Server>();
  }
  if (!im.server->is_valid()) throw std::runtime_error("test site cannot start");
  im.server->set_tcp_nodelay(true);  // no Nagle pause between head and body
  // The handler captures im by reference. That is sound because Impl sits behind a unique_ptr, so
  // its address stays fixed until the destructor has joined the listener.
  auto handler = [&im](const httplib::Request& req, httplib::Response& res) {
    im.handle(req, res);
  };
  im.server->Get(".*", handler);
  im.server->Post(".*", handler);
  im.server->Put(".*", handler);
  im.server->Patch(".*", handler);
  im.server->Delete(".*", handler);
  im.server->Options(".*", handler);
  // bind_to_any_port lets the system choose a free port. Listening then runs on its own thread,
  // and the loop below waits for is_running, so base() can be used as soon as the constructor
  // returns.
  im.port = im.server->bind_to_any_port("127.0.0.1");
  if (im.port <= 0) throw std::runtime_error("test site cannot bind");
  im.listener = std::thread([&im] { im.server->listen_after_bind(); });
  while (!im.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestSite::~TestSite() {
  {
    std::lock_guard lock(impl_->mutex);
    // stopping is set under the lock and notified before stop(), so handlers paused in a delay or
    // pace wake up at once instead of holding up stop and join.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  impl_->listener.join();
}

std::string TestSite::base() const {
  return std::string(impl_->scheme == Scheme::https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

int TestSite::port() const {
  return impl_->port;
}

std::string TestSite::certificate_pem() const {
  return impl_->identity ? impl_->identity->pem : std::string();
}

void TestSite::answer(const std::string& path, Reply reply) {
  answer_sequence(path, {std::move(reply)});
}

void TestSite::answer_sequence(const std::string& path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("no replies");
  std::lock_guard lock(impl_->mutex);
  // Scripting a path again replaces its old script and starts its sequence over from the first
  // reply.
  impl_->scripts[path] = Impl::Script{std::move(replies), 0, nullptr};
}

void TestSite::answer_with(const std::string& path,
                           std::function<Reply(const ReceivedRequest&)> make) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path] = Impl::Script{{}, 0, std::move(make)};
}

void TestSite::redirect_chain(const std::string& path, int hops, int status, Reply last) {
  std::string from = path;
  for (int i = 1; i <= hops; ++i) {
    // Hop names derive from the original path: redirect_chain("/r", 2, 302, last) scripts /r →
    // /r/1, /r/1 → /r/2 and /r/2 → last; with 0 hops, path answers last directly.
    std::string to = path + "/" + std::to_string(i);
    answer(from, redirect_reply(status, to));
    from = to;
  }
  answer(from, std::move(last));
}

std::vector<ReceivedRequest> TestSite::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<ReceivedRequest> TestSite::requests_to(const std::string& path) const {
  std::vector<ReceivedRequest> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& r : impl_->received)
    if (r.path == path) out.push_back(r);
  return out;
}

bool TestSite::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked before any wait, so a count already reached returns true at once;
  // clear_requests starts the count again from zero.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

void TestSite::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

int dead_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in sin_port lets the system choose; getsockname reads the chosen port back, and after
  // close nothing listens on it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace testing_support
