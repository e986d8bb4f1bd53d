#include "site/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string_view>

#include "site/root_bundle.h"

namespace site {

namespace {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

void drop_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
}

std::string header_value(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct InfoDeleter {
  void operator()(STACK_OF(X509_INFO) * s) const { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// The verification curl sets up on a store it fills itself.
Store new_store() {
  Store store(X509_STORE_new());
  if (store)
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// Adds every certificate of a PEM text; false when there is none or one is broken.
bool add_pem(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  std::unique_ptr<STACK_OF(X509_INFO), InfoDeleter> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!infos) return false;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509* cert = sk_X509_INFO_value(infos.get(), i)->x509;
    if (cert && X509_STORE_add_cert(store, cert) == 1) ++added;
  }
  return added > 0;
}

// The shared roots and an agent's own, in a store of their own.
Store store_with(std::string_view extra_pem) {
  X509_STORE* roots = root_store();
  Store store = new_store();
  if (!roots || !store) return nullptr;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
      X509_STORE_add_cert(store.get(), cert);
  }
  if (!add_pem(store.get(), extra_pem)) return nullptr;
  return store;
}

// The roots of one request: the shared store, or for an agent with roots of
// its own a store of both, made when the first TLS connection asks for it.
struct Trust {
  const HttpAgent* agent = nullptr;
  Store own;
  X509_STORE* store() {
    if (agent->extra_roots_pem.empty()) return root_store();
    if (!own) own = store_with(agent->extra_roots_pem);
    return own.get();
  }
};

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = static_cast<Trust*>(user)->store();
  if (!store) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// What one exchange (no redirect followed) brought back.
struct Exchange {
  CURL* handle = nullptr;
  std::optional<std::size_t> limit;  // of the caller, for answers below 400
  Response response;
  bool head_done = false;
  bool stopped_at_limit = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx answer): start over.
    ex->response.headers.clear();
    ex->head_done = false;
  } else if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) ex->head_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
  // An error answer is read for its failure text, up to its own cap, whatever
  // the caller allowed for a good answer.
  const std::size_t limit = status >= 400 ? kErrorBodyLimit : ex->limit.value_or(kAnswerBodyLimit);
  std::string& body = ex->response.body;
  if (body.size() + n > limit) {
    body.append(data, limit - body.size());
    ex->stopped_at_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body.append(data, n);
  return n;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool method_is(const Request& r, std::initializer_list<std::string_view> methods) {
  return std::find(methods.begin(), methods.end(), r.method) != methods.end();
}

// The Location of a redirect resolved against the address it came from;
// empty when there is none or it cannot be resolved.
std::string redirect_target(const std::string& current, const Headers& headers) {
  if (!has_header(headers, "Location")) return {};
  std::string location = header_value(headers, "Location");
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return {};
  char* out = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return {};
  std::string target = out;
  curl_free(out);
  return target;
}

void set_method(CURL* h, const Request& r) {
  if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (!r.body.empty() || method_is(r, {"POST", "PUT", "PATCH"})) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
}

List header_list(const Request& r) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& [k, v] : r.headers) add(k + ": " + v);
  if (!has_header(r.headers, "Accept")) add("Accept: */*");
  // curl would otherwise add a form content type to bodies and an Expect
  // handshake to large ones.
  if (!has_header(r.headers, "Content-Type")) add("Content-Type:");
  if (!has_header(r.headers, "Expect")) add("Expect:");
  return List(list);
}

// One request and its answer, no redirect followed. Returns curl's result.
CURLcode exchange(CURL* h, const HttpAgent& agent, const Request& r, Clock::duration remaining,
                  Trust& trust, Exchange& ex) {
  curl_easy_reset(h);
  ex.handle = h;
  ex.limit = r.body_limit;
  auto ms = [](Clock::duration d) {
    return static_cast<long>(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  List headers = header_list(r);

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms(remaining));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   ms(std::min<Clock::duration>(agent.connect_timeout, remaining)));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // No file or folder of the machine's trust: each TLS connection is handed
  // the store of the built-in roots, parsed once per process.
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &trust);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  set_method(h, r);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.response.status);
  return rc;
}

Failure no_answer(std::string detail) {
  return Failure{std::nullopt, std::move(detail)};
}

}  // namespace

X509_STORE* root_store() {
  // Process-wide, like the bundle it is read from; never freed, since a
  // detached thread may still be in a request when the process ends.
  static X509_STORE* const store = [] {
    Store parsed = new_store();
    if (parsed && !add_pem(parsed.get(), root_bundle())) parsed.reset();
    return parsed.release();
  }();
  return store;
}

HttpAgent build_http_agent() {
  return HttpAgent{};
}

std::variant<Response, Failure> send(const HttpAgent& agent, Request request) {
  Trust trust{&agent, nullptr};
  Easy handle(curl_easy_init());
  if (!handle) return no_answer("cannot start a request");
  const Clock::time_point deadline = Clock::now() + agent.overall_timeout;
  int redirects = 0;
  for (;;) {
    Clock::duration remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return no_answer("timed out");
    Exchange ex;
    CURLcode rc = exchange(handle.get(), agent, request, remaining, trust, ex);
    // curl takes a connection closed inside the head as the end of an answer;
    // without the head's closing empty line there is no answer.
    if (!ex.head_done)
      return no_answer(rc != CURLE_OK ? curl_easy_strerror(rc) : "the answer's head did not end");
    Response& answer = ex.response;
    if (ex.stopped_at_limit) {
      answer.body_over_limit = true;
      if (!request.body_limit && answer.status < 400) {
        answer.body_error = "the body is longer than any answer may be";
        std::string().swap(answer.body);
      }
    } else if (rc != CURLE_OK) {
      answer.body_error = curl_easy_strerror(rc);
    }

    if (is_redirect(answer.status)) {
      std::string target = redirect_target(request.url, answer.headers);
      bool see_other = answer.status <= 303;
      bool repeat = see_other || method_is(request, {"GET", "HEAD", "OPTIONS", "TRACE"});
      if (!target.empty() && repeat) {
        if (++redirects >= agent.redirect_limit) return no_answer("too many redirects");
        request.url = std::move(target);
        drop_header(request.headers, "Authorization");
        if (see_other && !method_is(request, {"GET", "HEAD"})) {
          request.method = "GET";
          request.body.clear();
          for (auto name :
               {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"})
            drop_header(request.headers, name);
        }
        continue;
      }
    }
    if (answer.status >= 400) return Failure{std::move(answer), "status"};
    return answer;
  }
}

}  // namespace site
