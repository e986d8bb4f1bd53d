#include "site/endpoints.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "site/http.h"

namespace site {

namespace {

// The most the HTTP client reads of a text file.
constexpr std::size_t kTextLimit = 10'485'760;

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
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return send(build_http_agent(), std::move(request));
}

base::Result<Linked> read_linked_answer(const Response& answer) {
  if (answer.body_error) return base::fail(unreadable_answer_text());
  return map_unreadable_answer(read_linked(answer.body));
}

}  // namespace

UploadOutcome upload_saved_file(const std::string& key, std::string body) {
  Request request;
  request.method = "POST";
  request.url = site_base() + "/api/v1/vivure/upload";
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "text/plain"}};
  request.body = std::move(body);
  auto result = send(build_http_agent(), std::move(request));
  if (auto* failure = std::get_if<Failure>(&result)) {
    if (failure->answer && failure->answer->status == 401) return UploadUnauthorised{};
    return UploadRefused{answer_error_text(*failure)};
  }
  const auto& answer = std::get<Response>(result);
  if (answer.body_error) return UploadRefused{unreadable_answer_text()};
  auto read = read_upload_result(answer.body);
  if (read) return UploadSent{read->new_count};
  return UploadRefused{unreadable_answer_text()};
}

std::optional<Prices> fetch_prices(const std::string& key) {
  Request request;
  request.method = "GET";
  request.url = site_base() + "/api/v1/sync/prices";
  request.headers = {{"Authorization", "Bearer " + key}};
  auto result = send(build_http_agent(), std::move(request));
  const auto* answer = std::get_if<Response>(&result);
  if (!answer || answer->body_error) return std::nullopt;
  auto read = read_prices(answer->body);
  if (!read) return std::nullopt;
  return std::move(*read);
}

base::Result<CodeStart> start_code_link(const std::string& challenge, const std::string& device) {
  nlohmann::ordered_json start;
  start["challenge"] = challenge;
  start["name"] = device;
  auto started = post_json("/api/v1/link/start", start);
  if (auto* failure = std::get_if<Failure>(&started))
    return base::fail(answer_error_text(*failure));
  const auto& answer = std::get<Response>(started);
  if (answer.body_error) return base::fail(unreadable_answer_text());
  auto read = read_code_start(answer.body);
  if (read) return std::move(*read);
  return base::fail(unreadable_answer_text());
}

base::Result<std::optional<Linked>> poll_link_token(const std::string& user_code,
                                                    const std::string& verifier) {
  nlohmann::ordered_json poll;
  poll["user_code"] = user_code;
  poll["verifier"] = verifier;
  auto answer = post_json("/api/v1/link/token", poll);
  if (auto* failure = std::get_if<Failure>(&answer)) return base::fail(answer_error_text(*failure));
  const auto& response = std::get<Response>(answer);
  if (response.status == 202) return std::optional<Linked>();
  auto linked = read_linked_answer(response);
  if (!linked) return base::fail(linked.error());
  return std::optional<Linked>(std::move(*linked));
}

base::Result<Linked> exchange_link_code(const std::string& code, const std::string& verifier) {
  nlohmann::ordered_json body;
  body["code"] = code;
  body["verifier"] = verifier;
  auto answer = post_json("/api/v1/link/token", body);
  if (auto* failure = std::get_if<Failure>(&answer)) return base::fail(answer_error_text(*failure));
  return read_linked_answer(std::get<Response>(answer));
}

base::Result<std::string> download_addon() {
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
  if (!answer || answer->body_error || answer->body_over_limit) return std::nullopt;
  return std::move(answer->body);
}

}  // namespace site
