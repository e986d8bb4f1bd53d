// Key-combination texts for the search shortcut, and the site pages we open.
#pragma once

#include <array>
#include <string>

#include "base/result.h"
#include "main/state.h"
#include "shell/shell.h"

namespace vede {

inline constexpr const char* kDefaultSearchKeys = "Control+Alt+Shift+KeyF";

// The site paths open_site_page opens, in their order.
inline constexpr std::array<const char*, 10> kSitePages = {
    "/vivure", "/account", "/addon",  "/privacy", "/vivure/auctions",
    "/market", "/deals",   "/movers", "/alerts",  "/watchlist",
};

// The normal form, or one of the five refusal messages.
base::Result<std::string> check_search_keys(const std::string& text);
std::string split_fkey_number(const std::string& key_word);
// Caller holds the state mutex (both read Config).
std::string resolve_search_keys(const Config& config);
shell::Shortcut build_search_shortcut(const Config& config);

// Opens base + page in the browser when page is one of the ten site paths.
void open_site_page(shell::App& app, const std::string& page);

}  // namespace vede
