// Installing the addon from the site, and the newest version the site offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wow {

// Downloads the addon archive and unpacks it into the game folder's addon
// folder. The number of files written (at least 1), or a text for the user.
base::Result<std::uint64_t> download_and_unpack_addon(const std::string& folder);

// The site's latest addon version (1 to 19 bytes), or none on any failure.
std::optional<std::string> fetch_latest_addon_version();

// Unpacks zip archive bytes into `folder`/Interface/AddOns/VarnokVivure: only
// entries below a "VarnokVivure" component, nothing ever outside that folder.
base::Result<std::uint64_t> unpack_addon_archive(std::string_view archive,
                                                 const std::string& folder);

}  // namespace wow
