#include "wow/addon.h"

#include "base/utf8.h"
#include "site/answers.h"
#include "site/http.h"
#include "wow/text.h"

namespace wow {
namespace {

// The most the HTTP client reads as text.
constexpr std::size_t kTextLimit = 10'485'760;
constexpr std::size_t kMaxVersionBytes = 19;

site::Request get(const std::string& path, std::size_t limit) {
  site::Request request;
  request.method = "GET";
  request.url = site::site_base() + path;
  request.body_limit = limit;
  return request;
}

}  // namespace

base::Result<std::uint64_t> download_and_unpack_addon(const std::string& folder) {
  auto sent = site::send(site::build_http_agent(),
                         get("/static/downloads/VarnokVivure.zip", kAddonDownloadLimit));
  if (const auto* failure = std::get_if<site::Failure>(&sent)) {
    return base::fail(site::answer_error_text(*failure));
  }
  const auto& answer = std::get<site::Response>(sent);
  if (answer.body_error) return base::fail(*answer.body_error);
  // What lies past the limit is dropped without a word.
  std::string_view body = answer.body;
  if (body.size() > kAddonDownloadLimit) body = body.substr(0, kAddonDownloadLimit);
  return unpack_addon_archive(body, folder);
}

std::optional<std::string> fetch_latest_addon_version() {
  auto sent =
      site::send(site::build_http_agent(), get("/static/downloads/version.txt", kTextLimit));
  const auto* answer = std::get_if<site::Response>(&sent);
  if (!answer || answer->body_error || answer->body_over_limit) return std::nullopt;
  const std::string text = base::lossy_utf8(answer->body);
  const auto version = base::trim_white_space(text);
  if (version.empty() || version.size() > kMaxVersionBytes) return std::nullopt;
  return std::string(version);
}

}  // namespace wow
