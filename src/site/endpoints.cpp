/*
 * Builds each request the program sends to the site, sends it through a fresh agent from
 * build_http_agent and turns the answer into a typed result. The get and post_json helpers prefix
 * the path with site_base(). Most public functions then pass the send result to answer_as with a
 * reader. A few inspect the raw result first, so that a status with its own meaning never reaches
 * the reader.
 */
#include "site/endpoints.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "site/http.h"

namespace site {

namespace {

// The most the HTTP client reads of a text file.
constexpr std::size_t kTextLimit = 10'485'760;

// Setting body_limit means an answer below 400 that runs past the limit is kept cut short and
// flagged body_over_limit. It does not become a body_error.
std::variant<Response, Failure> get(const std::string& path, std::size_t limit) {
  Request request;
  request.method = "GET";
  request.url = site_base() + path;
  request.body_limit = limit;
  return send(build_http_agent(), std::move(request));
}

// POST of a compact JSON body.
std::variant<Response, Failure> post_json(const std::string& path,
                                          const nlohmann::ordered_json& body) {
  Request request;
  request.method = "POST";
  request.url = site_base() + path;
  request.headers = {{"Content-Type", "application/json"}};
  // The JSON is compact with no indent. Non-ASCII text stays UTF-8, since ensure_ascii is false.
  // Invalid UTF-8 in a string is replaced by U+FFFD instead of making dump throw.
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return send(build_http_agent(), std::move(request));
}

}  // namespace

UploadOutcome upload_saved_file(const std::string& key, std::string body) {
  Request request;
  request.method = "POST";
  request.url = site_base() + "/api/v1/vivure/upload";
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "text/plain"}};
  request.body = std::move(body);
  auto sent = send(build_http_agent(), std::move(request));
  // send turns a 401 into a Failure that still carries the answer. It is picked out before
  // answer_as so that a revoked key is told apart from other refusals.
  if (const auto* failure = std::get_if<Failure>(&sent);
      failure && failure->answer && failure->answer->status == 401)
    return UploadUnauthorised{};
  auto read = answer_as(sent, read_upload_result);
  if (!read) return UploadRefused{read.error()};
  return UploadSent{read->new_count};
}

std::optional<Prices> fetch_prices(const std::string& key) {
  Request request;
  request.method = "GET";
  request.url = site_base() + "/api/v1/sync/prices";
  request.headers = {{"Authorization", "Bearer " + key}};
  // Any failure, whether no answer, an error status or a body the reader rejects, gives none. Its
  // text is dropped.
  auto read = answer_as(send(build_http_agent(), std::move(request)), read_prices);
  if (!read) return std::nullopt;
  return std::move(*read);
}

base::Result<CodeStart> start_code_link(const std::string& challenge, const std::string& device) {
  nlohmann::ordered_json start;
  start["challenge"] = challenge;
  start["name"] = device;
  return answer_as(post_json("/api/v1/link/start", start), read_code_start);
}

base::Result<std::optional<Linked>> poll_link_token(const std::string& user_code,
                                                    const std::string& verifier) {
  nlohmann::ordered_json poll;
  poll["user_code"] = user_code;
  poll["verifier"] = verifier;
  auto sent = post_json("/api/v1/link/token", poll);
  // A 202 is below 400, so it arrives as a Response. It is turned into an empty optional, meaning
  // still waiting, before read_linked sees it.
  if (const auto* answer = std::get_if<Response>(&sent); answer && answer->status == 202)
    return std::optional<Linked>();
  auto linked = answer_as(sent, read_linked);
  if (!linked) return base::fail(linked.error());
  return std::optional<Linked>(std::move(*linked));
}

base::Result<Linked> exchange_link_code(const std::string& code, const std::string& verifier) {
  nlohmann::ordered_json body;
  body["code"] = code;
  body["verifier"] = verifier;
  return answer_as(post_json("/api/v1/link/token", body), read_linked);
}

base::Result<std::string> download_addon() {
  // The limit makes an over-long archive come back cut short, not as an error.
  auto sent = get("/static/downloads/VarnokVivure.zip", kAddonDownloadLimit);
  if (const auto* failure = std::get_if<Failure>(&sent))
    return base::fail(answer_error_text(*failure));
  auto& answer = std::get<Response>(sent);
  if (answer.body_error) return base::fail(*answer.body_error);
  // What lies past the limit is dropped without a word.
  if (answer.body.size() > kAddonDownloadLimit) answer.body.resize(kAddonDownloadLimit);
  return std::move(answer.body);
}

std::optional<std::string> fetch_latest_addon_version_text() {
  auto sent = get("/static/downloads/version.txt", kTextLimit);
  auto* answer = std::get_if<Response>(&sent);
  // With kTextLimit set, a longer file is flagged body_over_limit, and here that gives none rather
  // than a partial text.
  if (!answer || answer->body_error || answer->body_over_limit) return std::nullopt;
  return std::move(answer->body);
}

}  // namespace site
