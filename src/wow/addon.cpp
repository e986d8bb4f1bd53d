/*
 * Downloads the addon archive and hands it to unpack_addon_archive, or fetches the site's latest
 * version text and returns it trimmed.
 */
#include "wow/addon.h"

#include "base/utf8.h"
#include "site/endpoints.h"
#include "wow/text.h"

namespace wow {
namespace {

constexpr std::size_t kMaxVersionBytes = 19;

}  // namespace

base::Result<std::uint64_t> download_and_unpack_addon(const std::string& folder) {
  auto archive = site::download_addon();
  if (!archive) return base::fail(archive.error());
  return unpack_addon_archive(*archive, folder);
}

std::optional<std::string> fetch_latest_addon_version() {
  auto body = site::fetch_latest_addon_version_text();
  if (!body) return std::nullopt;
  const std::string text = base::lossy_utf8(*body);
  const auto version = base::trim_white_space(text);
  // After repair and trimming, an empty version or one longer than 19 bytes is refused like a
  // failed fetch.
  if (version.empty() || version.size() > kMaxVersionBytes) return std::nullopt;
  return std::string(version);
}

}  // namespace wow
