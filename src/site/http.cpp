#include "site/http.h"

#include <curl/curl.h>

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
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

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
                  std::string_view roots, Exchange& ex) {
  curl_easy_reset(h);
  ex.handle = h;
  ex.limit = r.body_limit;
  auto ms = [](Clock::duration d) {
    return static_cast<long>(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  List headers = header_list(r);
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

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
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  // curl copies the roots into every connection it opens, TLS or not: a
  // plain local address gets none.
  if (!same_name(std::string_view(r.url).substr(0, 7), "http://"))
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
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

HttpAgent build_http_agent() {
  return HttpAgent{};
}

std::variant<Response, Failure> send(const HttpAgent& agent, Request request) {
  // The built-in roots are data of the program, alive for the whole process:
  // curl reads them in place. Only an agent with roots of its own has a copy.
  std::string joined;
  std::string_view roots = root_bundle();
  if (!agent.extra_roots_pem.empty()) {
    joined = std::string(roots) + "\n" + agent.extra_roots_pem;
    roots = joined;
  }

  Easy handle(curl_easy_init());
  if (!handle) return no_answer("cannot start a request");
  const Clock::time_point deadline = Clock::now() + agent.overall_timeout;
  int redirects = 0;
  for (;;) {
    Clock::duration remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return no_answer("timed out");
    Exchange ex;
    CURLcode rc = exchange(handle.get(), agent, request, remaining, roots, ex);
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
