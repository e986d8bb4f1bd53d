// The site pages the program opens in the browser.
#pragma once

#include <array>
#include <string>

#include "shell/shell.h"

namespace vede {

// The site paths open_site_page opens, in their order.
inline constexpr std::array<const char*, 10> kSitePages = {
    "/vivure", "/account", "/addon",  "/privacy", "/vivure/auctions",
    "/market", "/deals",   "/movers", "/alerts",  "/watchlist",
};

// Opens base + page in the browser when page is one of the ten site paths.
void open_site_page(shell::App& app, const std::string& page);

}  // namespace vede
